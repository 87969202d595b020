#!/bin/bash
# Desktop tests of the notice service, through notice_tool.
#
#   notice_dialogs_test.sh NOTICE_TOOL OUT_DIR
#
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb or xdotool).
set -u
tool="$1"
top="$2"
source "$(dirname "$0")/scenarios.sh"

expect_output() {
  local file="$1" expected="$2"
  if [[ "$(cat "$file"; echo x)" != "$expected"x ]]; then
    note_failure "$file holds:"; cat "$file"; echo "--- expected:"; printf '%s' "$expected"
  fi
}

# Width and height of a picture in pixels.
width() { identify -format '%w' "$1"; }
height() { identify -format '%h' "$1"; }

# Three equal lines, each of PIECE repeated COUNT times: lines PIECE COUNT.
lines() {
  local line="" i
  for ((i = 0; i < $2; i++)); do line+="$1"; done
  printf '%s\n%s\n%s' "$line" "$line" "$line"
}

# Whether two pictures are the same pixel for pixel.
same_picture() { compare -metric AE "$1" "$2" null: 2>/dev/null; }

# --- No usable display: the terminal form, with nothing loaded that blocks. ---
echo "=== unreachable display"
for variable in DISPLAY=:65534 WAYLAND_DISPLAY=no-such-compositor; do
  output="$(env -u DISPLAY -u WAYLAND_DISPLAY "$variable" timeout 20 "$tool" \
    plain Zentrolix "First notice" stop "Zentrolix run-time error" "Stop text" </dev/null)"
  status=$?
  expected=$'Zentrolix: First notice\nclosed 1\nstop 2 not shown'
  [[ $status == 0 && "$output" == "$expected" ]] ||
    note_failure "with $variable: exit $status, output: $output"
done

stop_text=$'zentrolix: severe (24): end-of-file during read, unit 98, file /tmp/run/PardisoData.TXT\n'
stop_text+=$'Image              PC                Routine            Line        Source             \n'
stop_text+=$'zentrolix          0000000000401000  Unknown               Unknown  Unknown'

# --- Order, blocking, Return, and what the dialogs show. ---
if play order \
  --dialog Zentrolix --shot first --while-open '[[ ! -s "$out/stdout.txt" ]]' \
  --dialog Zentrolix --shot second --while-open '[[ "$(cat "$out/stdout.txt")" == "closed 1" ]]' \
  --dialog "Zentrolix run-time error" --shot stop \
  --while-open '[[ "$(tr "\n" " " <"$out/stdout.txt")" == "closed 1 closed 2 " ]]' \
  --dialog "Zentrolix run-time error" --shot plain-with-stop-text \
  --dialog Zentrolix --shot first-again \
  -- "$tool" plain Zentrolix "First notice" \
  plain Zentrolix "Second notice, with a longer text" \
  stop "Zentrolix run-time error" "$stop_text" \
  plain "Zentrolix run-time error" "$stop_text" \
  plain Zentrolix "First notice"; then
  expect_output "$top/order/stdout.txt" $'closed 1\nclosed 2\nstop 3 shown\nclosed 4\nclosed 5\n'
  if command -v compare >/dev/null 2>&1; then
    shots="$top/order"
    # The same notice looks the same each time; another text looks different, so
    # the text is what the dialog shows.
    same_picture "$shots/first.png" "$shots/first-again.png" ||
      note_failure "the same notice looked different the second time"
    same_picture "$shots/first.png" "$shots/second.png" &&
      note_failure "notices with different texts looked the same"
    # The stop dialog carries an icon that the plain one with the same text lacks.
    (($(width "$shots/stop.png") > $(width "$shots/plain-with-stop-text.png"))) ||
      note_failure "the stop dialog is not wider than the plain one (no icon?)"
  fi
fi

# --- Escape closes too; texts with '%' and bytes that are not UTF-8 are shown safely. ---
if play escape_and_odd_texts \
  --dialog Zentrolix --key Escape --shot odd-text \
  --dialog "Zentrolix run-time error" --key Escape \
  --dialog "Title 100% done" \
  -- "$tool" plain Zentrolix $'%s%n%x 100% \xff\xfe end' \
  stop "Zentrolix run-time error" "%s%s%s%s%n" \
  plain "Title 100% done" "text"; then
  expect_output "$top/escape_and_odd_texts/stdout.txt" $'closed 1\nstop 2 shown\nclosed 3\n'
fi

# --- The stop dialog shows its text as on standard error: no line is wrapped (lines
# of words as long as a call listing's take no more height than short ones), and the
# font has a fixed width (lines of 'i' are as wide as lines of 'W'). A plain notice
# still wraps its lines as before. ---
stop_title="Zentrolix run-time error"
if play stop_text_layout \
  --dialog "$stop_title" --shot short-lines --dialog "$stop_title" --shot long-lines \
  --dialog "$stop_title" --shot narrow-letters --dialog "$stop_title" --shot wide-letters \
  --dialog Zentrolix --shot plain-long-lines \
  -- "$tool" stop "$stop_title" "$(lines 'Unknown ' 2)" stop "$stop_title" "$(lines 'Unknown ' 12)" \
  stop "$stop_title" "$(lines i 60)" stop "$stop_title" "$(lines W 60)" \
  plain Zentrolix "$(lines 'Unknown ' 12)"; then
  expect_output "$top/stop_text_layout/stdout.txt" \
    $'stop 1 shown\nstop 2 shown\nstop 3 shown\nstop 4 shown\nclosed 5\n'
  if command -v identify >/dev/null 2>&1; then
    shots="$top/stop_text_layout"
    (($(height "$shots/short-lines.png") == $(height "$shots/long-lines.png"))) ||
      note_failure "lines of 96 characters made the stop dialog taller: they were wrapped"
    (($(width "$shots/narrow-letters.png") == $(width "$shots/wide-letters.png"))) ||
      note_failure "lines of 'i' and of 'W' differ in width: the font is not of fixed width"
    (($(width "$shots/long-lines.png") > $(width "$shots/short-lines.png"))) ||
      note_failure "the stop dialog did not widen for its longer lines"
    (($(height "$shots/plain-long-lines.png") > $(height "$shots/long-lines.png"))) ||
      note_failure "a plain notice no longer wraps its long lines"
  fi
fi

finish
