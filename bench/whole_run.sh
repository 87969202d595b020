#!/usr/bin/env bash
# Whole runs of the program on the sample data, headless, side by side with the floor
# program (which only reads the data file and writes a 345-byte file):
#   - instructions of one run (callgrind counts them repeatably),
#   - wall time of both (hyperfine, interleaved, medians),
#   - peak resident memory of one run.
#   whole_run.sh BUILD_DIR   (a Release build with benchmarks on)
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
program="$build/driver/zentrolix"
floor="$build/bench/floor_program"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/sample/PardisoData.TXT" "$work/"
cd "$work"
export -n DISPLAY WAYLAND_DISPLAY 2>/dev/null || true
unset DISPLAY WAYLAND_DISPLAY

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" </dev/null >/dev/null 2>"$work/callgrind.log"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind.log"
}
peak_kib() {
  /usr/bin/time -f %M "$@" </dev/null 2>&1 >/dev/null | tail -n 1
}

program_instructions=$(instructions "$program")
floor_instructions=$(instructions "$floor")
program_peak=$(peak_kib "$program")
floor_peak=$(peak_kib "$floor")

hyperfine --warmup 20 --runs 300 -N --export-json "$work/times.json" \
  "$program" "$floor" >/dev/null 2>"$work/hyperfine.log"
read -r program_median floor_median < <(python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
print(*(r["median"] for r in results))
PY
)

python3 - "$program_instructions" "$floor_instructions" "$program_peak" "$floor_peak" \
          "$program_median" "$floor_median" <<'PY'
import sys
pi, fi, pp, fp = map(int, sys.argv[1:5])
pm, fm = map(float, sys.argv[5:7])
print(f"instructions   program {pi/1e6:6.2f} M   floor {fi/1e6:6.2f} M   (target: program <= 1.2 M)")
print(f"wall median    program {pm*1e3:6.3f} ms  floor {fm*1e3:6.3f} ms  ratio {pm/fm:4.2f}  (target: <= 4)")
print(f"peak memory    program {pp/1024:6.2f} MiB floor {fp/1024:6.2f} MiB  (target: program <= 6 MiB)")
PY
