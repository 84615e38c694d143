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

# Only the agent starts the viewer: a shell is refused, and says why.
if run -cmd:show_user "-svyid:A|B C" 2>/dev/null; then fail "a shell started the viewer"; fi
grep -q '0 Quorell: \[StartupLogout\] -\{67\}$' "$log" || fail "no hyphen line"
grep -q "0 Quorell: \[StartupLogout\] Survey Viewer Start ([0-9]*)$" "$log" || fail "no start line"
grep -qF "0 Quorell: [CQuorellApp::InitInstance] [CommandLine] $bin -cmd:show_user \"-svyid:A|B C\"" \
  "$log" || fail "the command line is not logged as one text"
grep -q "launcher verification failed (1): the parent process [0-9]* (.*bash.*) is not one of" \
  "$log" || fail "the refused launcher is not logged with its reason"
grep -q 'Exit Survey Viewer' "$log" || fail "no exit line"

# A development setting admits any parent.
printf '[Quorell]\nLaunchers=*\n' >>"$root/opt/tarvik/krt-agent/config/krtagent.ini"

# No command word: the launch fails, and says goodbye in the log all the same.
if run -svyid:A 2>/dev/null; then fail "type 0 succeeded"; fi
[ "$(grep -c 'Exit Survey Viewer' "$log")" -eq 2 ] || fail "the failed launch logged no exit"

# The check command needs no display.
run -cmd:check_survey || fail "check_survey failed without a display"
[ "$(grep -c 'Exit Survey Viewer' "$log")" -eq 3 ] || fail "the check launch logged no exit"

# A command that shows surveys says plainly that it has no display.
if run -cmd:show_user -svyid:A 2>/dev/null; then fail "show_user succeeded without a display"; fi
grep -q "no display: the surveys cannot be shown" "$log" || fail "no display error"
echo "startup test passed"
