#!/usr/bin/env bash
# Installs the program into a temporary root exactly as a package lays it out, runs quorell
# against that root and checks what it logs and how it ends.
#   startup_test.sh BUILD_DIR DRIVER      (DRIVER: quorell_store_driver, for a pending submission)
set -euo pipefail
build_dir=$1
driver=$2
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
# The skin's images: each drawing of the source as PNG at its size and at twice it, no SVG.
images="$(dirname "$bin")/res/img"
for svg in "$(dirname "$0")"/../res/img/*.svg; do
  id=$(basename "$svg" .svg)
  for file in "$id.png" "$id@2x.png"; do
    [ -f "$images/$file" ] || fail "image $file is not installed"
  done
done
[ -z "$(find "$images" -name '*.svg')" ] || fail "SVG images are installed: $(find "$images" -name '*.svg')"
# The agent's stand-ins have an install component of their own: a plain install lays out none of
# them, in the agent's program folder or anywhere else.
stand_ins=$(find "$root" -type f \( -name agent-sim -o -name krtsvc -o -name krtui -o -name krttray \))
[ -z "$stand_ins" ] || fail "a plain install lays out the agent's stand-ins: $stand_ins"

unset DISPLAY WAYLAND_DISPLAY
run() { QUORELL_PLATFORM_ROOT="$root" "$bin" "$@"; }
# An ordinary user: nobody, when the test runs as root.
chmod 0755 "$root"
as_user() {
  if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; else "$@"; fi
}
out="$root/.stdout"
err="$root/.stderr"

# The usage and the version answer anyone, without a display, before anything else: no log, no
# store, no run directory. Every exit code of the program is in the usage.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build_dir/CMakeCache.txt"
codes=$(sed -n 's/^ *kExit[A-Za-z]* = \([0-9]*\),.*/\1/p' "$(dirname "$0")/../app/exit_code.h")
[ "$(echo "$codes" | wc -w)" -ge 7 ] || fail "the exit codes were not found in app/exit_code.h"
tree_before=$(cd "$root" && find . ! -name '.std*' | sort)
for who in root user; do
  for arg in --help -h --version; do
    status=0
    if [ "$who" = user ]; then
      QUORELL_PLATFORM_ROOT="$root" as_user "$bin" "$arg" >"$out" 2>"$err" || status=$?
    else
      run "$arg" >"$out" 2>"$err" || status=$?
    fi
    [ "$status" -eq 0 ] || fail "quorell $arg as $who: exit $status"
    [ ! -s "$err" ] || fail "quorell $arg as $who wrote to standard error: $(cat "$err")"
    if [ "$arg" = --version ]; then
      [ "$(cat "$out")" = "quorell $version" ] || fail "quorell --version printed: $(cat "$out")"
      continue
    fi
    head -n 1 "$out" | grep -q '^usage: quorell -cmd:COMMAND' || fail "quorell $arg: no usage line"
    [ "$(tail -n 1 "$out")" = "See quorell(1)." ] || fail "quorell $arg does not end with the manual"
    for code in $codes; do
      grep -q "^  $code  [a-z]" "$out" || fail "quorell $arg does not explain exit code $code"
    done
  done
done
[ "$tree_before" = "$(cd "$root" && find . ! -name '.std*' | sort)" ] ||
  fail "--help or --version wrote into the install"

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

# A launch with no command, or none that the viewer knows, says so on standard error in one line
# and in the log, and ends with 2, whoever started it: before the check of its parent or of the
# machine key (which nobody may not read).
bad_line() {  # bad_line WHO STDERR-LINE LOG-TEXT ARGS...
  local who=$1 line=$2 logged=$3 status=0
  shift 3
  if [ "$who" = user ]; then
    QUORELL_PLATFORM_ROOT="$root" as_user "$bin" "$@" >"$out" 2>"$err" || status=$?
    # The log folder is not nobody's: the log's lines fall back to standard error, beside it.
    grep -qxF "$line" "$err" || fail "quorell $* as $who: standard error lacks: $line"
    grep -qF "[Error] $logged: exit 2" "$err" || fail "quorell $* as $who: no log line"
  else
    local lines_before
    lines_before=$(wc -l <"$log")
    run "$@" >"$out" 2>"$err" || status=$?
    [ "$(cat "$err")" = "$line" ] || fail "quorell $*: standard error is: $(cat "$err")"
    tail -n +"$((lines_before + 1))" "$log" | grep -qF "[Error] $logged: exit 2" ||
      fail "quorell $*: the log does not say why"
  fi
  [ "$status" -eq 2 ] || fail "quorell $* as $who: exit $status, not 2"
  [ ! -s "$out" ] || fail "quorell $* as $who wrote to standard output"
}
empty="the command line is empty"
unknown="the command line names no command that the viewer knows"
for who in root user; do
  bad_line "$who" "quorell: no command: run quorell --help" "$empty"
  bad_line "$who" "quorell: no command: run quorell --help" "$empty" ""
  bad_line "$who" 'quorell: unknown command line "-svyid:A": run quorell --help' "$unknown" -svyid:A
  bad_line "$who" 'quorell: unknown command line "--verbose": run quorell --help' "$unknown" --verbose
  bad_line "$who" 'quorell: unknown command line "-cmd:show_usr "-svyid:A B"": run quorell --help' \
    "$unknown" -cmd:show_usr "-svyid:A B"
done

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

# Only the instance that shows windows loads the presentation layer, and only a launch that asks
# the server something loads the server client: a launch that answers --help, checks with nothing
# to send, is refused, or hands its command on maps neither GTK and WebKit nor libcurl and
# cpprest.
ldd "$bin" | grep -qE 'libgtk|libwebkit' && fail "quorell itself links GTK or WebKit"
ldd "$bin" | grep -qE 'libcurl|libcpprest' && fail "quorell itself links libcurl or cpprest"
ui_module=$(dirname "$bin")/libquorell-ui.so
net_module=$(dirname "$bin")/libquorell-net.so
[ -f "$ui_module" ] || fail "libquorell-ui.so is not beside quorell"
[ -f "$net_module" ] || fail "libquorell-net.so is not beside quorell"
windows='file=[^ ]*(libgtk-3|libwebkit2gtk|libquorell-ui)'
network='file=[^ ]*(libcurl|libcpprest|libquorell-net)'
mapped() {  # mapped WHAT ARGS...: the libraries the launch maps, into $err
  local what=$1
  shift
  LD_DEBUG=files QUORELL_PLATFORM_ROOT="$root" "$bin" "$@" >/dev/null 2>"$err" 9>&- || true
  grep -q 'file=' "$err" || fail "$what: LD_DEBUG shows nothing"
}
loads_no_modules() {  # loads_no_modules WHAT ARGS...
  mapped "$@"
  grep -qE "$windows" "$err" && fail "$1 loaded the presentation layer"
  grep -qE "$network" "$err" && fail "$1 loaded the server client"
  return 0
}
loads_no_modules "--help" --help
loads_no_modules "--version" --version
loads_no_modules "the check with nothing to send" -cmd:check_survey
loads_no_modules "a bad command line" -svyid:A
exec 9>>"$root/run/tarvik/mutex/Tarvik Survey.lock"
flock 9
loads_no_modules "a launch that hands its command on" -cmd:show_user -svyid:A
exec 9>&-
# Without the module the viewer cannot show anything, and says so.
mv "$ui_module" "$ui_module.away"
expect_exit 1 "show_user without its windows" -cmd:show_user -svyid:A
grep -q "the windows cannot be loaded: the surveys cannot be shown" "$log" ||
  fail "the missing presentation layer is not logged"
mv "$ui_module.away" "$ui_module"

# Answers that were submitted while the server was away are the check's to send: that check loads
# the server client (and no window). There is no agent here, so they stay pending.
QUORELL_STORE=$(dirname "$bin")/quorell-store
export QUORELL_STORE QUORELL_PLATFORM_ROOT=$root
# shellcheck source=scripts/agent-root.sh
source "$(dirname "$0")/../scripts/agent-root.sh"
sample=$(dirname "$0")/../samples/surveys/en-security-awareness.xml
posted='1=Report+it+with+the+Report+Phishing+button+and+delete+it'
pending=()
for _ in 1 2; do
  id=$(agent_root_publish "$root" "$sample" "-1 day" "+30 days")
  status=0
  "$driver" submit "$id" "$posted" 2>/dev/null || status=$?
  [ "$status" -eq 3 ] || fail "the submit of $id without an agent ended with $status, not pending"
  pending+=("$id")
done
still_pending() {  # still_pending WHAT: both surveys are submitted and unsent
  local id
  for id in "${pending[@]}"; do
    "$driver" state 2>/dev/null | grep -q "^$id 1 temp -$" || fail "$1: $id is no longer pending"
  done
}
mapped "the check with answers to send" -cmd:check_survey
grep -qE "$network" "$err" || fail "the check with answers to send did not load the server client"
grep -qE "$windows" "$err" && fail "the check with answers to send loaded the presentation layer"
still_pending "a check without an agent"
# Without the module the check goes on as against a server that cannot be reached: it says so
# once, however many answers it has to send, and they stay pending for the next check.
mv "$net_module" "$net_module.away"
lines_before=$(wc -l <"$log")
status=0
run -cmd:check_survey 2>/dev/null || status=$?
[ "$status" -eq 0 ] || fail "the check without its server client: exit $status, not 0"
new_lines=$(tail -n +"$((lines_before + 1))" "$log")
missing='the server client cannot be loaded: the server cannot be reached'
[ "$(grep -c "$missing" <<<"$new_lines")" -eq 1 ] ||
  fail "the missing server client is not logged once"
grep -q "LoadCheckedLibrary.*libquorell-net.so" <<<"$new_lines" ||
  fail "the loader does not say why"
[ "$(grep -c 'SetSurveyData Failed.*Error\[13002\]' <<<"$new_lines")" -eq 2 ] ||
  fail "the sends do not end as sends to a server that cannot be reached"
still_pending "a check without its server client"
mv "$net_module.away" "$net_module"

# What the viewer writes is its group's too, and nobody else's.
[ "$(stat -c %a "$log")" = 660 ] || fail "the log is $(stat -c %a "$log"), not 660"
[ "$(stat -c %a "$root/run/tarvik")" = 750 ] || fail "the run directory is not 750"
echo "startup test passed"
