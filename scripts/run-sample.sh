#!/usr/bin/env bash
# Builds Zentrolix in Release and runs it once on the bundled sample data, in a
# scratch folder, so that the three notices show and "PardisoResults.TXT" is written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh" run
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DZX_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build/release" --target zentrolix

scratch="$root/scratch"
mkdir -p "$scratch"
cp "$root/sample/PardisoData.TXT" "$scratch/"
cd "$scratch"
status=0
"$root/build/release/driver/zentrolix" || status=$?
echo "exit code: $status"
if [[ -f PardisoResults.TXT ]]; then
  echo "--- $scratch/PardisoResults.TXT ---"
  tr -d '\r' < PardisoResults.TXT
fi
exit "$status"
