#!/usr/bin/env bash
# Installs the program into a temporary root exactly as a package lays it out, runs quorell
# against that root and checks what it logs and how it ends.
#   startup_test.sh BUILD_DIR
set -euo pipefail
build_dir=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/quorell-root-XXXXXX")
trap 'rm -rf "$root"' EXIT

DESTDIR="$root" cmake --install "$build_dir" >/dev/null
bin=$(find "$root/opt" -type f -name quorell -perm -u+x | head -n 1)
log="$root/opt/tarvik/krt-agent/log/quorell.log"
fail() { echo "FAIL: $*"; echo "--- log:"; cat "$log" 2>/dev/null || true; exit 1; }

[ -n "$bin" ] || fail "quorell is not installed under $root"
for file in etc/tarvik/registry/HKLM.ini usr/lib/tmpfiles.d/tarvik-quorell.conf; do
  [ -f "$root/$file" ] || fail "$file is not installed"
done
[ -f "$(dirname "$bin")/res/lang/ko-KR.ini" ] || fail "the language tables are not beside quorell"

unset DISPLAY WAYLAND_DISPLAY
run() { QUORELL_PLATFORM_ROOT="$root" "$bin" "$@"; }

# Without a machine key the viewer stops before it touches the store, and says why.
expect_exit() {  # expect_exit CODE WHAT ARGS...
  local code=$1 what=$2 status=0
  shift 2
  run "$@" 2>/dev/null || status=$?
  [ "$status" -eq "$code" ] || fail "$what: exit $status, not $code"
}
store=$root/opt/tarvik/krt-agent/data
before=$(find "$store" | sort | xargs -r ls -ld --time-style=+%s.%N | md5sum)
expect_exit 4 "no machine key" -cmd:show_agent "-svyid:A|B C"
grep -q '0 Quorell: \[StartupLogout\] -\{67\}$' "$log" || fail "no hyphen line"
grep -q "0 Quorell: \[StartupLogout\] Survey Viewer Start ([0-9]*)$" "$log" || fail "no start line"
grep -qF "0 Quorell: [CQuorellApp::InitInstance] [CommandLine] $bin -cmd:show_agent \"-svyid:A|B C\"" \
  "$log" || fail "the command line is not logged as one text"
grep -q "\[Error\] the machine key cannot be used, the store is left as it is: cannot open" "$log" ||
  fail "the missing key is not logged"
grep -q 'Exit Survey Viewer' "$log" || fail "no exit line"
QUORELL_PLATFORM_ROOT="$root" "$(dirname "$bin")/quorell-store" keygen >/dev/null
key=$root/var/lib/tarvik/machine.key
chmod 0644 "$key"
expect_exit 4 "a key that others may read" -cmd:check_survey
grep -q "mode 644 lets others read or write it" "$log" || fail "the key's mode is not logged"
[ "$before" = "$(find "$store" | sort | xargs -r ls -ld --time-style=+%s.%N | md5sum)" ] ||
  fail "the store changed without a usable key"
chmod 0640 "$key"

# No command word: the launch fails, and says goodbye in the log all the same.
expect_exit 2 "no command word" -svyid:A
[ "$(grep -c 'Exit Survey Viewer' "$log")" -eq 3 ] || fail "the failed launch logged no exit"

# The check command needs no display.
run -cmd:check_survey || fail "check_survey failed without a display"
[ "$(grep -c 'Exit Survey Viewer' "$log")" -eq 4 ] || fail "the check launch logged no exit"

# A command that shows surveys says plainly that it has no display.
expect_exit 1 "show_user without a display" -cmd:show_user -svyid:A
grep -q "no display: the surveys cannot be shown" "$log" || fail "no display error"

# An instance that holds the mutex but answers nothing: the launch can neither become the viewer
# nor hand its command on, and says so with its exit code after its four attempts.
mkdir -p "$root/run/tarvik/mutex"
exec 9>>"$root/run/tarvik/mutex/Tarvik Survey.lock"
flock 9
expect_exit 6 "no viewer to reach" -cmd:show_user -svyid:A 9>&-
exec 9>&-
grep -q "this launch could neither become the viewer nor find the running one: exit 6" "$log" ||
  fail "the undelivered command is not logged"

# What the viewer writes is its group's too, and nobody else's.
[ "$(stat -c %a "$log")" = 660 ] || fail "the log is $(stat -c %a "$log"), not 660"
[ "$(stat -c %a "$root/run/tarvik")" = 750 ] || fail "the run directory is not 750"
echo "startup test passed"
