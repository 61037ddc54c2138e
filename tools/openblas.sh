#!/bin/sh
# Runs one command with Debian's OpenBLAS (libopenblas0-pthread) as the BLAS
# and LAPACK of every R process it starts, leaving the system's choice alone:
# R is pointed at OpenBLAS through R_LD_LIBRARY_PATH, for that command only.
#
# Usage (from anywhere):  tools/openblas.sh [--install] [--threads N] COMMAND [ARG...]
#                         tools/openblas.sh [--install] --dir
#   --install    install libopenblas0-pthread first when it is missing (root on
#                Debian or Ubuntu). Installing it makes OpenBLAS the system's
#                libblas.so.3 and liblapack.so.3; both are set back at once to
#                what they were before, so that other processes keep their BLAS.
#   --threads N  run with OPENBLAS_NUM_THREADS=N (default: the environment's
#                setting; unset, OpenBLAS starts one thread per core)
#   --dir        print the directory of OpenBLAS's libblas.so.3 and exit
# Example: tools/openblas.sh --threads 1 Rscript tools/run-tests.R

set -u
install=0
threads=
print_dir=0
while [ $# -gt 0 ]; do
  case $1 in
    --install) install=1; shift ;;
    --threads) threads=$2; shift 2 ;;
    --threads=*) threads=${1#--threads=}; shift ;;
    --dir) print_dir=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done

pkg=libopenblas0-pthread
openblas_dir() {
  dpkg -L "$pkg" 2>/dev/null | grep '/libblas\.so\.3$' | head -1 | xargs -r dirname
}

dir=$(openblas_dir)
if [ -z "$dir" ] && [ "$install" = 1 ]; then
  if [ "$(id -u)" != 0 ] || ! command -v apt-get > /dev/null; then
    echo "openblas.sh: $pkg is not installed; install it as root with apt-get" >&2
    exit 2
  fi
  # The alternatives of libblas.so.3 and liblapack.so.3 as they are now.
  names=$(update-alternatives --get-selections | awk '$1 ~ /^(libblas|liblapack)\.so\.3-/ {print $1}')
  saved=
  for n in $names; do
    saved="$saved $n=$(update-alternatives --query "$n" | sed -n 's/^Value: //p')"
  done
  restore() {
    for nv in $saved; do
      update-alternatives --quiet --set "${nv%%=*}" "${nv#*=}"
    done
  }
  trap 'restore; exit 2' INT TERM HUP
  echo "== installing $pkg (the system's BLAS and LAPACK are set back afterwards)" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends "$pkg" > /dev/null 2>&1 ||
    { apt-get update -qq > /dev/null 2>&1; apt-get install -y -qq --no-install-recommends "$pkg" > /dev/null; }
  status=$?
  restore
  trap - INT TERM HUP
  for n in $names; do
    echo "   $n: $(update-alternatives --query "$n" | sed -n 's/^Value: //p')" >&2
  done
  [ "$status" = 0 ] || { echo "openblas.sh: installing $pkg failed" >&2; exit 2; }
  dir=$(openblas_dir)
fi
if [ -z "$dir" ]; then
  echo "openblas.sh: $pkg is not installed (run with --install as root, or apt-get install $pkg" \
       "and set libblas.so.3 and liblapack.so.3 back with update-alternatives --set)" >&2
  exit 2
fi
if [ "$print_dir" = 1 ]; then
  echo "$dir"
  exit 0
fi
[ $# -gt 0 ] || { echo "openblas.sh: no command given" >&2; exit 2; }

R_LD_LIBRARY_PATH="$dir:$(R RHOME)/lib"
export R_LD_LIBRARY_PATH
if [ -n "$threads" ]; then
  OPENBLAS_NUM_THREADS=$threads
  export OPENBLAS_NUM_THREADS
fi
exec "$@"
