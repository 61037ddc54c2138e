#!/bin/sh
# Builds ruvg with AddressSanitizer and UndefinedBehaviorSanitizer and runs the
# whole test suite in an R started with the ASan runtime preloaded. Fails when
# a test fails or any sanitizer report appears.
#
# Usage (from anywhere):  tools/sanitize.sh [LIB]
#   LIB       library to install the instrumented build into
#             (default: ${TMPDIR:-/tmp}/lib-ruvg-asan)
#   FILTER    environment variable: only test files matching this regex
#   FUZZ=N    then also run N calls of the fuzz harness (tools/fuzz.R) under
#             the sanitizers (seed: FUZZ_SEED, default 1)
#   KEEP=1    keep the work directory (Makevars, logs, sanitizer reports)
# Needs gcc with libasan/libubsan (gcc 12: libasan.so.8) and testthat.

set -u
root=$(cd "$(dirname "$0")/.." && pwd)
lib=${1:-${TMPDIR:-/tmp}/lib-ruvg-asan}
work=$(mktemp -d "${TMPDIR:-/tmp}/ruvg-sanitize.XXXXXX")
mkdir -p "$lib" "$work/reports"

cxx=$(R CMD config CXX | cut -d' ' -f1)
asan=$($cxx -print-file-name=libasan.so)
if [ ! -e "$asan" ]; then
  echo "sanitize.sh: libasan.so not found for $cxx" >&2
  exit 2
fi
asan=$(readlink -f "$asan")

flags="-g -O1 -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer"
cat > "$work/Makevars" <<EOF
CFLAGS = $flags
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
CXX20FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined,float-cast-overflow
EOF

start=$(date +%s)
echo "== building instrumented ruvg into $lib"
# Build from a copy, so that no instrumented object is left in the source tree.
mkdir "$work/ruvg"
for f in DESCRIPTION NAMESPACE R src inst man; do
  [ -e "$root/$f" ] && cp -R "$root/$f" "$work/ruvg/"
done
rm -f "$work"/ruvg/src/*.o "$work"/ruvg/src/*.so
# The instrumented library can only be loaded with the ASan runtime preloaded,
# so the install-time test load is skipped; compiled harnesses of the tests
# pick up the same flags through R_MAKEVARS_USER.
if ! R_MAKEVARS_USER="$work/Makevars" MAKEFLAGS="${MAKEFLAGS:--j4}" \
     R CMD INSTALL --no-test-load --no-multiarch -l "$lib" "$work/ruvg" \
     > "$work/install.log" 2>&1; then
  tail -30 "$work/install.log"
  echo "sanitize.sh: build failed (log: $work/install.log)" >&2
  exit 2
fi
built=$(date +%s)

echo "== running the test suite under ASan/UBSan"
# Armadillo forms references such as A.at(0,0) or *A.colptr(0) into the null
# memory of an empty matrix before loops of length zero (transposing a p x 0
# matrix, each_col() on a matrix without columns, a submatrix of one); nothing
# is read through them. A real null access would still stop as a SEGV report.
echo "null:*armadillo_bits/*" > "$work/ubsan.supp"
ASAN_OPTIONS="detect_leaks=0:allow_user_segv_handler=1:halt_on_error=0:detect_odr_violation=0:log_path=$work/reports/asan"
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=0:suppressions=$work/ubsan.supp:log_path=$work/reports/ubsan"
export ASAN_OPTIONS UBSAN_OPTIONS
cd "$root"
LD_PRELOAD="$asan" R_MAKEVARS_USER="$work/Makevars" RUVG_SANITIZER=1 \
  Rscript -e '
    lib <- commandArgs(TRUE)[1]
    .libPaths(c(lib, .libPaths()))
    filter <- Sys.getenv("FILTER")
    testthat::set_max_fails(Inf)
    res <- as.data.frame(testthat::test_dir("tests/testthat", package = "ruvg",
      load_package = "installed", filter = if (nzchar(filter)) filter else NULL,
      reporter = testthat::ProgressReporter$new(show_praise = FALSE),
      stop_on_failure = FALSE))
    failed <- sum(res$failed) + sum(res$error)
    cat(sprintf("%d passed, %d failed, %d skipped\n", sum(res$passed), failed, sum(res$skipped)))
    quit(status = if (failed > 0) 1 else 0)
  ' "$lib" 2>&1 | tee "$work/tests.log"
status=$(tail -1 "$work/tests.log" | grep -q " 0 failed" && echo 0 || echo 1)
end=$(date +%s)
fuzz_status=0
if [ "${FUZZ:-0}" -gt 0 ]; then
  echo "== fuzzing $FUZZ calls under ASan/UBSan"
  LD_PRELOAD="$asan" Rscript tools/fuzz.R --lib "$lib" --calls "$FUZZ" --seed "${FUZZ_SEED:-1}" \
    --timeout 30 --out "$work/fuzz-failures" 2>&1 | grep -v "calls$" | tee "$work/fuzz.log"
  grep -q "failing calls written" "$work/fuzz.log" && fuzz_status=1
  grep -q "^total" "$work/fuzz.log" || fuzz_status=1
fi
fuzzed=$(date +%s)

reports=$(grep -l -E "ERROR: AddressSanitizer|runtime error:|SUMMARY: (Address|UndefinedBehavior)Sanitizer" \
  "$work"/reports/* 2>/dev/null)
inline=$(grep -c -E "ERROR: AddressSanitizer|runtime error:" "$work/tests.log")
echo "== build $((built - start)) s, tests $((end - built)) s, fuzz $((fuzzed - end)) s"
if [ -n "$reports" ] || [ "$inline" -gt 0 ]; then
  echo "sanitize.sh: sanitizer reports found:" >&2
  for f in $reports; do
    echo "---- $f" >&2
    head -40 "$f" >&2
  done
  echo "(work directory kept: $work)" >&2
  exit 1
fi
if [ "$status" -ne 0 ] || [ "$fuzz_status" -ne 0 ]; then
  echo "sanitize.sh: tests or fuzz calls failed (work directory kept: $work)" >&2
  exit 1
fi
echo "sanitize.sh: clean"
[ "${KEEP:-0}" = 1 ] || rm -rf "$work"
exit 0
