#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR for SECONDS each, from a copy of its seed
# corpus, and fails when any of them finds a crash or a sanitizer report.
#   run-all.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for corpus in "$here"/corpus/*/; do
  name=$(basename "$corpus")
  target="$build/fuzz/$name"
  [[ -x "$target" ]] || { echo "fuzz target $name was not built" >&2; exit 1; }
  mkdir -p "$work/$name"
  cp -r "$corpus"/. "$work/$name/"
  echo "--- $name: ${seconds}s ---"
  (cd "$work" && "$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/$name-" "$work/$name") 2>&1 | tail -n 15
done
