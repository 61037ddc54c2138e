#!/bin/sh
# Runs a representative set of calls of every entry point under valgrind
# memcheck: for each entry point registered in src/interface.cpp its valid
# arguments (twice, so that state left behind would show) and a set of
# malformed ones drawn from the fuzz harness (tools/fuzz.R), which exercise
# the error and exception paths. An entry point without a template in the
# fuzz harness fails the run. Fails on any invalid read or write, use of uninitialised memory,
# invalid free or definitely lost block.
#
# Usage (from anywhere):  tools/valgrind.sh [LIB]
#   LIB     library holding the installed ruvg to check; without it the
#           package is installed from this tree into a temporary library
#   CALLS   environment variable: malformed calls per entry point (default 10)
#   SEED    environment variable: seed of the malformed calls (default 1)
#   KEEP=1  keep the work directory (log, script)

set -u
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/ruvg-valgrind.XXXXXX")
if [ $# -ge 1 ]; then
  lib=$1
else
  lib=$work/lib
  mkdir -p "$lib"
  echo "== installing ruvg into $lib"
  if ! MAKEFLAGS="${MAKEFLAGS:--j4}" R CMD INSTALL --no-multiarch -l "$lib" "$root" \
       > "$work/install.log" 2>&1; then
    tail -30 "$work/install.log"
    exit 2
  fi
fi
command -v valgrind > /dev/null || { echo "valgrind.sh: valgrind not found" >&2; exit 2; }

# the entry points as the registration table of src/interface.cpp lists them
entries=$(sed -n 's/^ *{"_ruvg_\([A-Za-z0-9_]*\)", (DL_FUNC).*/\1/p' "$root/src/interface.cpp")
count=$(echo "$entries" | grep -c .)
if [ "$count" -eq 0 ]; then
  echo "valgrind.sh: no registered entry points found in src/interface.cpp" >&2
  exit 2
fi

cat > "$work/calls.R" <<'EOF'
args <- commandArgs(TRUE)
lib <- args[1]; fuzz <- args[2]; per_entry <- as.integer(args[3]); seed <- as.integer(args[4])
entries <- strsplit(args[5], " ", fixed = TRUE)[[1]]
.libPaths(c(lib, .libPaths()))
fz <- new.env()
sys.source(fuzz, envir = fz)
ns <- asNamespace("ruvg")
# Malformed values that only ask for gigabytes or for runs of 2^31 sweeps
# are left to the fuzz harness: under valgrind they only cost time.
slow <- c("mhugex0", "m0xhuge", "m65536x0", "m0x65536", "m46341x0", "m0x46341", "m0x100000",
          "many_rows", "wide", "much_longer", "huge", "big_int", "two53", "one_e9", "scaled",
          "int_max", "pos_1e9", "over_int", "huge_double", "i65536", "i46341", "i92682", "i1e5",
          "base_times1000", "neg_huge", "neg_1e9", "int_min1", "over_int_neg", "neg_big")
for (k in names(fz$fuzz_pools)) fz$fuzz_pools[[k]] <- fz$fuzz_pools[[k]][setdiff(names(fz$fuzz_pools[[k]]), slow)]
set.seed(seed)
calls <- list()
missing <- setdiff(entries, names(fz$fuzz_entries))
if (length(missing)) stop("no fuzz template for the entry point(s) ", paste(missing, collapse = ", "))
for (e in entries) {
  valid <- fz$fz_make_call(0L, e, list(), sample.int(1e6, 1))
  calls <- c(calls, list(valid, valid))
  kinds <- fz$fuzz_entries[[e]]
  for (j in seq_len(per_entry)) {
    pos <- sample(seq_along(kinds), min(length(kinds), sample(1:2, 1)))
    muts <- lapply(pos, function(p) list(p, sample(names(fz$fuzz_pools[[kinds[p]]]), 1)))
    calls[[length(calls) + 1]] <- fz$fz_make_call(0L, e, muts, sample.int(1e6, 1))
  }
}
for (cl in calls) {
  out <- fz$fz_run_one(cl, ns)
  cat(sprintf("%-13s %-40s %s %s\n", cl$entry, substr(cl$desc, 1, 40), out$status,
              substr(out$msg, 1, 60)))
}
cat(length(calls), "calls done\n")
EOF

echo "== running $(( count * (2 + ${CALLS:-10}) )) calls of $count entry points under valgrind memcheck"
start=$(date +%s)
cd "$root"
R --vanilla -d "valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --track-origins=yes --num-callers=30 --log-file=$work/valgrind.log" \
  --no-echo -f "$work/calls.R" --args "$lib" "$root/tools/fuzz.R" "${CALLS:-10}" "${SEED:-1}" \
  "$(echo $entries)" \
  > "$work/calls.log" 2>&1
rstatus=$?
end=$(date +%s)
tail -3 "$work/calls.log"

errors=$(grep -c -E "Invalid (read|write|free)|uninitialised|Mismatched free|Source and destination overlap" "$work/valgrind.log")
definite=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$work/valgrind.log" | tr -d , | tail -1)
summary=$(grep "ERROR SUMMARY" "$work/valgrind.log" | tail -1)
echo "== $((end - start)) s; ${summary#*== }; definitely lost: ${definite:-0} bytes"
if [ "$rstatus" -ne 0 ] || [ "$errors" -gt 0 ] || [ "${definite:-0}" -gt 0 ]; then
  echo "valgrind.sh: memcheck found problems (R status $rstatus); log: $work/valgrind.log" >&2
  grep -n -A20 -E "Invalid (read|write|free)|uninitialised|definitely lost in" "$work/valgrind.log" | head -120 >&2
  exit 1
fi
echo "valgrind.sh: clean"
[ "${KEEP:-0}" = 1 ] || rm -rf "$work"
exit 0
