#!/bin/bash
# Desktop end-to-end test of the whole program: its dialogs under Xvfb, in order,
# each closed with Return, and what the runs leave behind.
#
#   program_dialogs_test.sh ZENTROLIX SAMPLE_DATA_FILE OUT_DIR
#
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb or xdotool).
set -u
program="$1"
sample="$2"
top="$3"
source "$(dirname "$0")/scenarios.sh"

[[ -f "$sample" ]] || { echo "FAILED: no sample data file at $sample"; exit 1; }

size_of() { stat -c %s "$1"; }

# --- A completed run: three notices, the result file, exit code 0. ---
run_dir="$top/completed/run"
mkdir -p "$run_dir"
cp "$sample" "$run_dir/PardisoData.TXT"
if play completed --dir "$run_dir" \
  --dialog Zentrolix --shot banner --while-open '[[ ! -e PardisoResults.TXT ]]' \
  --dialog Zentrolix --shot about-to-call --while-open '[[ ! -e PardisoResults.TXT ]]' \
  --dialog Zentrolix --shot back-from \
  --while-open '[[ -f PardisoResults.TXT && $(stat -c %s PardisoResults.TXT) == 345 ]]' \
  --exit 0 \
  -- "$program"; then
  result="$run_dir/PardisoResults.TXT"
  [[ -f "$result" && $(size_of "$result") == 345 ]] ||
    note_failure "the result file is missing or not 345 bytes long"
  cmp -s "$sample" "$run_dir/PardisoData.TXT" || note_failure "the data file was changed"
fi

# --- No data file: two notices, then the failure notice, exit code 24. ---
run_dir="$top/no_data_file/run"
mkdir -p "$run_dir"
if play no_data_file --dir "$run_dir" \
  --dialog Zentrolix --while-open '[[ ! -e PardisoData.TXT ]]' \
  --dialog Zentrolix --while-open '[[ ! -e PardisoData.TXT ]]' \
  --dialog "Zentrolix run-time error" --shot failure \
  --while-open '[[ -f PardisoData.TXT && ! -s PardisoData.TXT && ! -e PardisoResults.TXT ]]' \
  --exit 24 \
  -- "$program"; then
  [[ -f "$run_dir/PardisoData.TXT" && ! -s "$run_dir/PardisoData.TXT" ]] ||
    note_failure "the empty data file created by the open is not there"
  [[ ! -e "$run_dir/PardisoResults.TXT" ]] || note_failure "a result file was created"
fi

finish
