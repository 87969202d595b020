# Shared by the desktop test scripts: runs scenarios under Xvfb through
# run_with_dialogs.sh and keeps the verdict. Source it after setting `top`, the
# folder for the scenarios' output.
#   play NAME RUNNER-ARGUMENTS...   runs one scenario; false when it failed or was skipped
#   note_failure TEXT               marks the test failed
#   finish                          exits 0 passed, 1 failed, 77 skipped
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
run="$here/run_with_dialogs.sh"
rm -rf "$top"
mkdir -p "$top"
failed=0
skipped=0

note_failure() { echo "FAILED: $*"; failed=1; }

play() {
  local name="$1"
  shift
  echo "=== $name"
  bash "$run" --out "$top/$name" "$@"
  case $? in
    0) return 0 ;;
    77) skipped=1; return 1 ;;
    *) note_failure "$name"; return 1 ;;
  esac
}

finish() {
  if ((failed)); then exit 1; fi
  if ((skipped)); then echo "SKIPPED: no virtual display"; exit 77; fi
  echo "PASSED"
  exit 0
}
