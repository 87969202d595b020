#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Zentrolix need.
# Only missing packages are installed; nothing is fetched when all are present.
#   install-deps.sh run    what building and running the program needs
#   install-deps.sh test   that, plus what the tests, the fuzz targets and the
#                          benchmarks need (README: "Building and installing")
set -euo pipefail

run_packages=(build-essential cmake ninja-build pkg-config libsuitesparse-dev libmetis-dev libgtk-3-dev)
test_packages=("${run_packages[@]}" libgtest-dev libbenchmark-dev
               xvfb xdotool x11-utils imagemagick clang libclang-rt-14-dev
               valgrind hyperfine time python3 util-linux)

case "${1:-run}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" </dev/null
fi
