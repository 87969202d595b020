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

# --- The display ends while a notice is up: that notice and the later ones go on in
# the terminal form, written as a run without a display writes them, and the run
# ends as it would have. ---
run_dir="$top/terminal_form/run"
mkdir -p "$run_dir"
cp "$sample" "$run_dir/PardisoData.TXT"
terminal_form="$(cd "$run_dir" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$program" </dev/null; echo x)"
terminal_form="${terminal_form%x}"
[[ "$terminal_form" == "Zentrolix: Zentrolix sparse solver, "*$'\nZentrolix: Back from Zentrolix\n' ]] ||
  note_failure "a run without a display wrote: $terminal_form"
for lost_at in 1 2 3; do
  name="display_lost_at_notice_$lost_at"
  run_dir="$top/$name/run"
  mkdir -p "$run_dir"
  cp "$sample" "$run_dir/PardisoData.TXT"
  dialogs=()
  for ((i = 1; i <= lost_at; i++)); do dialogs+=(--dialog Zentrolix); done
  # The terminal form of the notice that was up and of those after it.
  written="$(printf '%s' "$terminal_form" | tail -n $((4 - lost_at)); echo x)"
  if play "$name" --dir "$run_dir" "${dialogs[@]}" --kill-display \
    --exit 0 --stdout-has "${written%x}" \
    -- "$program"; then
    result="$run_dir/PardisoResults.TXT"
    [[ -f "$result" && $(size_of "$result") == 345 ]] ||
      note_failure "$name: the result file is missing or not 345 bytes long"
  fi
done

# The failure notice: its text goes to standard error, and the exit code is kept.
run_dir="$top/display_lost_at_failure/run"
mkdir -p "$run_dir"
run_dir="$(cd "$run_dir" && pwd -P)"  # as the program names the data file
play display_lost_at_failure --dir "$run_dir" \
  --dialog Zentrolix --dialog Zentrolix \
  --dialog "Zentrolix run-time error" --kill-display \
  --exit 24 \
  --stderr-has "zentrolix: severe (24): end-of-file during read, unit 98, file $run_dir/PardisoData.TXT"$'\n' \
  --stderr-has "Image              PC                Routine            Line        Source" \
  -- "$program"

finish
