#!/bin/bash
# Runs a command on a private virtual display and plays the user for its dialogs.
#
#   run_with_dialogs.sh --out DIR [options] -- COMMAND [ARG...]
#
#   --out DIR           where the command's stdout.txt and stderr.txt and the
#                       screenshots go (created if missing)
#   --dir DIR           working folder of the command (default: the current one)
#   --dialog TITLE      the next dialog to expect, with exactly this title; repeat
#                       the option for each dialog, in the order they must appear
#   --while-open CHECK  a shell check (run in --dir; $out and $dir are set) that
#                       must succeed while the last named dialog is open
#   --shot NAME         save the last named dialog's window as $out/NAME.png
#   --key KEY           the key that closes the last named dialog (default Return)
#   --kill-display      instead of closing the last named dialog, end the virtual
#                       display while it is up; no dialog may be named after it
#   --exit CODE         the exit code the command must end with (default 0)
#   --stdout-has TEXT   what the command wrote to standard output must contain TEXT
#   --stderr-has TEXT   the same for standard error (both may be repeated)
#   --timeout SECONDS   bound on each wait (default 20)
#
# For each dialog it waits for a visible window with that title, checks that it is
# the only visible window and that the command is still running (blocked on it),
# runs the checks, takes the screenshot, sends the key and waits for the window to go
# (or ends the display). Then it waits for the command to end without showing any
# further window, and checks its exit code and output. Exit status: 0 passed,
# 1 failed, 77 skipped (no Xvfb or xdotool).
set -u

out=""
dir="$PWD"
expected_exit=0
wait_limit=20
titles=()
checks=()
shots=()
keys=()
kill_display=0
stdout_has=()
stderr_has=()

die_usage() { echo "run_with_dialogs: $*" >&2; exit 2; }

while (($# > 0)); do
  case "$1" in
    --out) out="$2"; shift 2 ;;
    --dir) dir="$2"; shift 2 ;;
    --dialog)
      ((kill_display == 0)) || die_usage "no dialog can follow --kill-display"
      titles+=("$2"); checks+=(""); shots+=(""); keys+=("Return"); shift 2 ;;
    --kill-display)
      ((${#titles[@]} > 0)) || die_usage "$1 must follow a --dialog"
      kill_display=1; shift ;;
    --stdout-has) stdout_has+=("$2"); shift 2 ;;
    --stderr-has) stderr_has+=("$2"); shift 2 ;;
    --while-open|--shot|--key)
      ((${#titles[@]} > 0)) || die_usage "$1 must follow a --dialog"
      last=$((${#titles[@]} - 1))
      case "$1" in
        --while-open) checks[last]+="${checks[last]:+ && }{ $2; }" ;;
        --shot) shots[last]="$2" ;;
        --key) keys[last]="$2" ;;
      esac
      shift 2 ;;
    --exit) expected_exit="$2"; shift 2 ;;
    --timeout) wait_limit="$2"; shift 2 ;;
    --) shift; break ;;
    *) die_usage "unknown option $1" ;;
  esac
done
(($# > 0)) || die_usage "no command given"
[[ -n "$out" ]] || die_usage "--out is required"

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed"
    exit 77
  fi
done

mkdir -p "$out"
out="$(cd "$out" && pwd)"
dir="$(cd "$dir" && pwd)" || die_usage "no folder $dir"
work="$(mktemp -d)"
xvfb_pid=""
command_pid=""

cleanup() {
  [[ -n "$command_pid" ]] && kill "$command_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Visible windows that carry a title, one "id<TAB>title" per line.
visible_windows() {
  local id
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    printf '%s\t%s\n' "$id" "$(xdotool getwindowname "$id" 2>/dev/null)"
  done
}

fail() {
  echo "FAILED: $*"
  if command -v import >/dev/null 2>&1; then
    import -window root "$out/failure.png" 2>/dev/null && echo "screen saved in $out/failure.png"
  fi
  echo "visible windows:"; visible_windows | sed 's/^/  /'
  if [[ -n "$command_pid" ]] && ! kill -0 "$command_pid" 2>/dev/null; then
    wait "$command_pid"; echo "the command has ended with exit code $?"
    command_pid=""
  fi
  echo "--- stdout of the command:"; cat "$out/stdout.txt" 2>/dev/null
  echo "--- stderr of the command:"; cat "$out/stderr.txt" 2>/dev/null
  echo "--- the virtual display (${DISPLAY:-none}):"; cat "$work/xvfb.log" 2>/dev/null
  exit 1
}

# A fresh display; Xvfb picks a free number itself and reports it when it is ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < wait_limit * 10; i++)); do
  [[ "$(cat "$work/display")" =~ ^[0-9]+$ ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
  sleep 0.1
done
display_number="$(tr -d '\n' <"$work/display")"
[[ -n "$display_number" ]] || fail "Xvfb reported no display"
export DISPLAY=":$display_number"
unset WAYLAND_DISPLAY
# The command must find the display taking clients.
for ((i = 0; i < wait_limit * 10; i++)); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xdpyinfo >/dev/null 2>"$work/xdpyinfo.log" || { cat "$work/xdpyinfo.log"; fail "the virtual display takes no clients"; }

(cd "$dir" && exec "$@") </dev/null >"$out/stdout.txt" 2>"$out/stderr.txt" &
command_pid=$!

for i in "${!titles[@]}"; do
  title="${titles[i]}"
  number=$((i + 1))
  # xdotool matches case-blind regular expressions: escape the title, then compare
  # the found window's title exactly.
  pattern="^$(printf '%s' "$title" | sed 's/[][\.*^$(){}?+|/]/\\&/g')\$"
  window=""
  deadline=$((SECONDS + wait_limit))
  while ((SECONDS < deadline)); do
    for id in $(xdotool search --onlyvisible --name "$pattern" 2>/dev/null); do
      [[ "$(xdotool getwindowname "$id" 2>/dev/null)" == "$title" ]] && window="$id"
    done
    [[ -n "$window" ]] && break
    kill -0 "$command_pid" 2>/dev/null || fail "the command ended before dialog $number ('$title')"
    sleep 0.1
  done
  [[ -n "$window" ]] || fail "dialog $number ('$title') did not appear within ${wait_limit}s"

  others="$(visible_windows | grep -v "^$window"$'\t')"
  [[ -z "$others" ]] || fail "dialog $number ('$title') is not the only window: $others"
  # The command must be waiting on the dialog, not going on behind it.
  sleep 0.3
  kill -0 "$command_pid" 2>/dev/null || fail "the command ended while dialog $number was open"
  if [[ -n "${checks[i]}" ]]; then
    (cd "$dir" && eval "${checks[i]}") || fail "check while dialog $number is open: ${checks[i]}"
  fi
  if [[ -n "${shots[i]}" ]] && command -v import >/dev/null 2>&1; then
    import -window "$window" "$out/${shots[i]}.png" || fail "screenshot of dialog $number"
  fi

  if ((kill_display && number == ${#titles[@]})); then
    kill "$xvfb_pid"
    deadline=$((SECONDS + wait_limit))
    while kill -0 "$xvfb_pid" 2>/dev/null; do
      ((SECONDS < deadline)) || fail "the virtual display did not end"
      sleep 0.1
    done
    xvfb_pid=""
    echo "dialog $number ('$title') shown, then the display ended"
    break
  fi
  xdotool windowfocus --sync "$window" >/dev/null 2>&1
  xdotool key --clearmodifiers "${keys[i]}" || fail "could not send ${keys[i]} to dialog $number"
  deadline=$((SECONDS + wait_limit))
  while visible_windows | grep -q "^$window"$'\t'; do
    ((SECONDS < deadline)) || fail "dialog $number ('$title') did not close on ${keys[i]}"
    sleep 0.1
  done
  echo "dialog $number ('$title') shown and closed with ${keys[i]}"
done

# No further dialog: the command must now end by itself.
deadline=$((SECONDS + wait_limit))
while kill -0 "$command_pid" 2>/dev/null; do
  if [[ -n "$xvfb_pid" ]]; then
    unexpected="$(visible_windows)"
    [[ -z "$unexpected" ]] || fail "unexpected window after the expected dialogs: $unexpected"
  fi
  ((SECONDS < deadline)) || fail "the command did not end within ${wait_limit}s"
  sleep 0.1
done
wait "$command_pid"
status=$?
command_pid=""
((status == expected_exit)) || fail "exit code $status, expected $expected_exit"
echo "exit code $status as expected"
# The x keeps a final line feed of the output, which $(...) would drop.
for text in "${stdout_has[@]}"; do
  [[ "$(cat "$out/stdout.txt"; echo x)" == *"$text"* ]] || fail "standard output lacks: $text"
done
for text in "${stderr_has[@]}"; do
  [[ "$(cat "$out/stderr.txt"; echo x)" == *"$text"* ]] || fail "standard error lacks: $text"
done
exit 0
