#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR for SECONDS each, from a copy of its seed
# corpus, and fails when any of them finds a crash, a timeout or a sanitizer report.
# What a target finds (crash-*, timeout-*, leak-*, oom-* inputs) is kept in
# FINDINGS_DIR/<target>/, which outlives the run, so that a failure can be reproduced
# with `BUILD_DIR/fuzz/<target> FINDINGS_DIR/<target>/crash-...`.
#   run-all.sh BUILD_DIR SECONDS [FINDINGS_DIR]   (default FINDINGS_DIR: BUILD_DIR/fuzz/findings)
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
findings=${3:-$build/fuzz/findings}
mkdir -p "$findings"
findings=$(cd "$findings" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=()
for corpus in "$here"/corpus/*/; do
  name=$(basename "$corpus")
  target="$build/fuzz/$name"
  [[ -x "$target" ]] || { echo "fuzz target $name was not built" >&2; exit 1; }
  mkdir -p "$work/$name" "$findings/$name"
  cp -r "$corpus"/. "$work/$name/"
  echo "--- $name: ${seconds}s ---"
  log="$findings/$name/last-run.log"
  if (cd "$work" && "$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$findings/$name/" "$work/$name") >"$log" 2>&1; then
    tail -n 15 "$log"
  else
    # The whole report: the sanitizer's or libFuzzer's account of what went wrong.
    cat "$log"
    echo "fuzz target $name failed; its findings are in $findings/$name/" >&2
    failed+=("$name")
  fi
done
((${#failed[@]} == 0)) || { echo "failing fuzz targets: ${failed[*]}" >&2; exit 1; }
