#!/usr/bin/env bash
# The one list of Debian packages this tree needs, and the step that installs what is missing.
#   scripts/setup.sh demo   what the programs and `make demo` need to build and run
#   scripts/setup.sh test   demo's packages, GoogleTest and the outside peers the tests compare with
#   scripts/setup.sh bench  test's packages, Google Benchmark and the programs the bench scripts
#                           time with or compare against
#   scripts/setup.sh ci     bench's packages and clang with its sanitizer and fuzzing runtimes
# As root with apt-get it installs what is missing; otherwise it stops with one line naming the
# exact command to run. Prints nothing when everything is there.
set -euo pipefail

demo_packages=(g++ cmake ninja-build make python3 coreutils diffutils pngcheck)
test_packages=(libgtest-dev libgmock-dev python3 openssl gfortran grads cdo netcdf-bin pngcheck python3-pil python3-numpy python3-netcdf4 binutils util-linux)
bench_packages=(libbenchmark-dev hyperfine time)
ci_packages=(clang-19 libclang-rt-19-dev)

case "${1:-}" in
  demo) wanted=("${demo_packages[@]}") ;;
  test) wanted=("${demo_packages[@]}" "${test_packages[@]}") ;;
  bench) wanted=("${demo_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
  ci) wanted=("${demo_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}" "${ci_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh demo|test|bench|ci" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  case " ${missing[*]} " in *" $p "*) continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "setup: missing packages; run: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
# Several builds on one machine may reach this at once: wait for dpkg's lock instead of failing.
apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
