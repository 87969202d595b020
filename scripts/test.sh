#!/usr/bin/env bash
# Builds Zentrolix and runs its whole test suite: the release build with every test
# (unit, whole-run and desktop tests under Xvfb), the same tests but the desktop ones
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets for a
# bounded time. Warnings in the project's own code are errors here. What the fuzz
# targets find stays in build/fuzz/findings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
fuzz_seconds=${ZX_FUZZ_SECONDS:-60}

bash "$root/scripts/install-deps.sh" test

echo "=== release build: all tests ==="
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=ON -DZX_BENCHMARKS=ON -DZX_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$root/build/release" -j "$jobs"
ctest --test-dir "$root/build/release" --output-on-failure --no-tests=error -j "$jobs"

echo "=== sanitizer build: unit and whole-run tests ==="
cmake -S "$root" -B "$root/build/sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZX_SANITIZE=ON -DBUILD_TESTING=ON -DZX_BENCHMARKS=OFF -DZX_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$root/build/sanitize" -j "$jobs"
ctest --test-dir "$root/build/sanitize" --output-on-failure --no-tests=error -j "$jobs" -LE desktop

echo "=== fuzz targets: ${fuzz_seconds}s each ==="
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZX_FUZZ=ON -DZX_SANITIZE=ON -DBUILD_TESTING=OFF \
  -DZX_BENCHMARKS=OFF -DZX_STATIC_SOLVER=OFF -DZX_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$root/build/fuzz" -j "$jobs" --target zx_fuzz_targets
bash "$root/fuzz/run-all.sh" "$root/build/fuzz" "$fuzz_seconds" "$root/build/fuzz/findings"
