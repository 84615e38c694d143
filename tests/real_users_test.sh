#!/usr/bin/env bash
# The viewer on a machine laid out as a real one: the agent's group "tarvik", two ordinary users
# and a stranger, the modes of the package, fs.protected_regular=2, and logind's sessions read by
# the real sd-login code in a private mount namespace. agent-sim plays the agent as root and
# starts the viewer only as the agent's service does ('agent-sim launch --user U --session N').
#
# User A answers and submits in session 3; user B takes over in session 5; ten switches back and
# forth, each with a forward in the new session; B submits too; 100 forwards to one instance; a
# stranger and nobody try every socket, lock and file; a key that cannot be used changes nothing.
#   real_users_test.sh BUILD_DIR SEND_TOOL     the build's install, laid out in a temporary root
#   real_users_test.sh --installed SEND_TOOL   the installed packages quorell and quorell-agent-sim
# Exit status 77 (skipped) when not root or a tool is missing. It creates the group (when
# missing; the packages must have made it) and three users, and removes them at the end.
set -euo pipefail
installed=0
if [ "$1" = --installed ]; then installed=1; build_dir=""; else build_dir=$1; fi
send_tool=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${QUORELL_REAL_USERS_NAMESPACE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "not root: skipped"; exit 77; }
  for tool in unshare setpriv useradd userdel groupadd groupdel sysctl Xvfb openbox xdotool \
    import sqlite3; do
    command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
  done
  # logind's files are faked in a mount namespace of the test's own; nothing else sees them.
  exec env QUORELL_REAL_USERS_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi

USER_A=qrl-user-a
USER_B=qrl-user-b
STRANGER=qrl-stranger
# The platform root: a temporary folder for the build's install, / for the packages. The test's
# own files (agent-sim's database, the users' homes, screenshots) lie in $work.
work=$(mktemp -d "${TMPDIR:-/tmp}/quorell-users-XXXXXX")
chmod 0755 "$work"
if [ "$installed" -eq 1 ]; then root=""; export AGENT_WORK=$work; else root=$work; fi
key=$root/var/lib/tarvik/machine.key
pids=()
created_group=0
protected_regular=$(sysctl -n fs.protected_regular)
cgroup=""
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pkill -KILL -u "$USER_A" 2>/dev/null || true
  pkill -KILL -u "$USER_B" 2>/dev/null || true
  if [ -n "$cgroup" ]; then
    for scope in "$cgroup"/user.slice/*/session-*.scope; do
      [ -d "$scope" ] || continue
      while read -r pid; do echo "$pid" >"$cgroup/cgroup.procs" 2>/dev/null || true; done \
        <"$scope/cgroup.procs"
      rmdir "$scope" 2>/dev/null || true
    done
    rmdir "$cgroup"/user.slice/user-*.slice "$cgroup/user.slice" 2>/dev/null || true
  fi
  sysctl -qw fs.protected_regular="$protected_regular" || true
  for user in "$USER_A" "$USER_B" "$STRANGER"; do userdel "$user" 2>/dev/null || true; done
  [ "$created_group" -eq 1 ] && groupdel tarvik 2>/dev/null
  # The key tests below move and change the machine's key: it is put back whatever happened.
  if [ -e "$key.kept" ]; then mv -f "$key.kept" "$key"; fi
  if [ "$installed" -eq 1 ] && [ -e "$key" ]; then chown root:tarvik "$key" && chmod 0640 "$key"; fi
  if [ "$status" -ne 0 ] || [ -n "${QUORELL_E2E_KEEP:-}" ]; then
    echo "--- the viewer's log (last 60 lines):"
    tail -n 60 "${log:-/dev/null}" 2>/dev/null || true
    echo "--- the test's files stay in $work"
  else
    rm -rf "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

echo "=== a machine as the package lays it out: group, users, modes, protected_regular=2"
if [ "$installed" -eq 1 ]; then
  getent group tarvik >/dev/null || fail "the package did not create the group tarvik"
else
  getent group tarvik >/dev/null || { groupadd --system tarvik && created_group=1; }
fi
for user in "$USER_A" "$USER_B" "$STRANGER"; do
  userdel "$user" 2>/dev/null || true
  useradd --no-create-home --home-dir "$work/home/$user" --shell /usr/sbin/nologin \
    --user-group "$user"
done
sysctl -qw fs.protected_regular=2
# shellcheck source=scripts/agent-root.sh
source "$source_dir/scripts/agent-root.sh"
# shellcheck source=tests/e2e_lib.sh
source "$source_dir/tests/e2e_lib.sh"
if [ "$installed" -eq 1 ]; then
  unset QUORELL_PLATFORM_ROOT
  QUORELL=$(find /opt/tarvik/krt-agent/bin -type f -name quorell -perm -u+x | head -n 1)
  QUORELL_STORE=/usr/sbin/quorell-store
  AGENT_SIM=/usr/bin/agent-sim
  [ -x "$QUORELL" ] && [ -x "$QUORELL_STORE" ] && [ -x "$AGENT_SIM" ] || fail "not installed"
  agent_root_log_detail ""
else
  agent_root_install "$root" "$build_dir"
fi
for user in "$USER_A" "$USER_B" "$STRANGER"; do
  install -d -m 0700 -o "$user" -g "$user" "$work/home/$user"
done
install=$root/opt/tarvik/krt-agent
log=$install/log/quorell.log
run=$root/run/tarvik
store=$install/data
answers=$store/survey/contents/answer
history_db=$store/krtdb.sqlite
samples=$source_dir/samples/surveys
uid_a=$(id -u "$USER_A")
uid_b=$(id -u "$USER_B")
tarvik_gid=$(getent group tarvik | cut -d: -f3)
[ "$(stat -c '%U:%G %a' "$run")" = "root:tarvik 750" ] || fail "run directory: $(stat -c '%U:%G %a' "$run")"
[ "$(stat -c '%U:%G %a' "$key")" = "root:tarvik 640" ] || fail "key mode"

# logind's view: seat0 with sessions 3 (A) and 5 (B), written as logind writes them.
mount -t tmpfs tmpfs /run/systemd 2>/dev/null || { mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd; }
mkdir -p /run/user && mount -t tmpfs tmpfs /run/user
mkdir -p /run/systemd/seats /run/systemd/sessions /run/systemd/users
for user in "$USER_A" "$USER_B"; do
  install -d -m 0700 -o "$user" -g "$user" "/run/user/$(id -u "$user")"
done
set_active() {  # set_active N: session N is the active one of seat0
  local active=$1 session uid name state
  for session in 3 5; do
    if [ "$session" = 3 ]; then uid=$uid_a name=$USER_A; else uid=$uid_b name=$USER_B; fi
    state=online
    [ "$session" = "$active" ] && state=active
    printf 'UID=%s\nUSER=%s\nACTIVE=%s\nSTATE=%s\nSEAT=seat0\nREMOTE=0\nTYPE=x11\n' "$uid" \
      "$name" "$([ "$state" = active ] && echo 1 || echo 0)" "$state" \
      >"/run/systemd/sessions/.$session"
    mv "/run/systemd/sessions/.$session" "/run/systemd/sessions/$session"
  done
  printf 'IS_SEAT0=1\nCAN_MULTI_SESSION=1\nACTIVE=%s\nSESSIONS=3 5\n' "$active" \
    >/run/systemd/seats/.seat0
  mv /run/systemd/seats/.seat0 /run/systemd/seats/seat0
}
set_active 3
# A process's session is its logind scope (a cgroup): made here as logind makes it.
cgroup=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/self/mounts)
if [ -n "$cgroup" ] && mkdir -p "$cgroup/user.slice/user-$uid_a.slice/session-3.scope" \
  "$cgroup/user.slice/user-$uid_b.slice/session-5.scope" 2>/dev/null; then
  echo "note: each viewer runs in its session's scope; sd-login reads its session from it"
else
  cgroup=""
  echo "note: no writable cgroup2 here: a viewer's session comes from XDG_SESSION_ID"
fi

agent_root_start_sim "$root"
pids+=("$AGENT_SIM_PID")
export LANGUAGE=en_US LC_ALL=C.UTF-8 NO_AT_BRIDGE=1
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
agent_root_start_display "$root" -ac
pids+=("${DISPLAY_PIDS[@]}")
shots=$work/shots
mkdir -p "$shots"
EN_TITLE="Annual Security Awareness Check 2027"
KO_TITLE="2027년 개인정보 보호 수칙 점검"

launch_as() {  # launch_as USER SESSION ARGS...: the viewer as the agent starts it; sets LAST_PID
  local user=$1 session=$2
  shift 2
  "$AGENT_SIM" launch --user "$user" --session "$session" -- "$@" >>"$work/quorell.out" 2>&1 &
  LAST_PID=$!
  pids+=("$LAST_PID")
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
owner_of() { stat -c '%U:%G %a' "$1"; }

echo "=== user A answers and submits in session 3"
s1=$(agent_root_publish "$root" "$samples/en-security-awareness.xml" "-1 day" "+3 days")
launch_as "$USER_A" 3 -cmd:show_agent "-svyid:$s1"
viewer_a=$LAST_PID
answer_survey "$EN_TITLE" "$shots/a-submit" submit 2 2 3 1 2 3
page=$store/survey/contents/temp/html/$s1.html
answer_message "$shots/a-result" Return
wait_exit "$viewer_a" 30 || fail "user A's viewer ended with $?"
[ ! -e "$page" ] || fail "the rendered page stayed after its window closed"
[ "$(results_for "$s1")" -eq 1 ] || fail "agent-sim has no single result for A's survey"
[ "$(status_of "$s1")" = confirmed ] || fail "A's survey is $(status_of "$s1")"
[ "$(history_of "$s1")" = "2|3" ] || fail "A's history row: $(history_of "$s1")"
for file in "$answers/$s1.dat" "$store/survey/contents/contents.dat" "$history_db" "$log"; do
  [ -e "$file" ] || fail "$file was not written"
  case "$(owner_of "$file")" in
    *:tarvik\ 660) ;;
    *) fail "$file is $(owner_of "$file"), not the group's 0660" ;;
  esac
done
[ "$(stat -c %U "$answers/$s1.dat")" = "$USER_A" ] || fail "the answer file is not A's"
grep -q "\[$viewer_a:.*Exit Survey Viewer" "$log" || fail "A's viewer wrote no log"
grep -q "\[$viewer_a:.*launcher verification failed" "$log" && fail "the agent's start was refused"

echo "=== ten switches between A (session 3) and B (session 5), each with a forward"
sa=$(agent_root_publish "$root" "$samples/en-security-awareness.xml" "-1 day" "+3 days")
sb=$(agent_root_publish "$root" "$samples/ko-privacy-protection.xml" "-1 day" "+3 days")
launch_as "$USER_A" 3 -cmd:show_user "-svyid:$sa"
instance=$LAST_PID
wait_window "$EN_TITLE" >/dev/null || fail "A's survey is not shown"
wait_log "\[$instance:.*page loaded in" 30 || fail "A's page did not load"
page=$store/survey/contents/temp/html/$sa.html
[ "$(owner_of "$page")" = "$USER_A:tarvik 600" ] || fail "the page is $(owner_of "$page")"
# The engine that renders the page runs in WebKit's sandbox: it sees the pages, not the store.
web=$(pgrep -u "$USER_A" "^WebKitWebProces" | tail -n 1)
[ -n "$web" ] || fail "no web process of user A"
[ "$(readlink "/proc/$web/ns/mnt")" != "$(readlink "/proc/$instance/ns/mnt")" ] ||
  fail "the web process shares the viewer's file system"
[ -e "/proc/$web/root$page" ] || fail "the sandbox hides the page itself"
for hidden in "$store/survey/contents/contents.dat" "$key" "$log"; do
  [ ! -e "/proc/$web/root$hidden" ] || fail "the web process sees $hidden"
done
takeovers=()
for switch in $(seq 1 10); do
  if [ $((switch % 2)) -eq 1 ]; then
    user=$USER_B session=5 survey=$sb title=$KO_TITLE
  else
    user=$USER_A session=3 survey=$sa title=$EN_TITLE
  fi
  set_active "$session"
  start=$(now_ms)
  launch_as "$user" "$session" -cmd:show_user "-svyid:$survey"
  next=$LAST_PID
  status=0
  wait_exit "$instance" 15 || status=$?
  [ "$status" -eq 0 ] || fail "switch $switch: the old instance ended with $status"
  wait_log "\[$next:.*page loaded in" 20 1 || fail "switch $switch: the new instance shows nothing"
  takeovers+=($(($(now_ms) - start)))
  kill -0 "$next" 2>/dev/null || fail "switch $switch: the new instance ended"
  grep -qE "\[$next:.*(cannot be served|cannot be made|CreateMailslot Error)" "$log" &&
    fail "switch $switch: the new instance could not take a name over"
  # A second launch in the same session is a forward to the new instance.
  launch_as "$user" "$session" -cmd:show_user "-svyid:$survey"
  status=0
  wait_exit "$LAST_PID" 15 || status=$?
  [ "$status" -eq 0 ] || fail "switch $switch: the forward ended with $status"
  wait_log "\[$next:.*Already exists show survey dlg" 10 1 || fail "switch $switch: forward lost"
  instance=$next
done
sorted=$(printf '%s\n' "${takeovers[@]}" | sort -n | tr '\n' ' ')
echo "figure: takeover, launch to the new page loaded (ms, sorted): $sorted"
screen_after=$shots/after-switches.png
import -window root "$screen_after"

echo "=== user B takes over once more and submits: B writes what A made"
set_active 5
launch_as "$USER_B" 5 -cmd:show_user "-svyid:$sb"
viewer_b=$LAST_PID
wait_exit "$instance" 15 || fail "A's instance did not give way to B"
answer_survey "$KO_TITLE" "$shots/b-submit" submit 0 2 3 1 2
answer_message "$shots/b-result" Return
wait_exit "$viewer_b" 30 || fail "user B's viewer ended with $?"
[ "$(results_for "$sb")" -eq 1 ] || fail "agent-sim has no single result for B's survey"
[ "$(status_of "$sb")" = confirmed ] || fail "B's survey is $(status_of "$sb")"
[ "$(history_of "$sb")" = "2|3" ] || fail "B's history row: $(history_of "$sb")"
[ "$(stat -c %U "$answers/$sb.dat")" = "$USER_B" ] || fail "the answer file is not B's"
[ "$(status_of "$sa")" = not ] || fail "A's open survey is $(status_of "$sa")"
[ "$(results_for "$s1")" -eq 1 ] || fail "A's result was sent again"

echo "=== check runs as A, then as B: the pass goes over the store, and B takes what A kept"
cache=$store/survey/contents/sources.cache
for user in "$USER_A" "$USER_B"; do
  launch_as "$user" 3 -cmd:check_survey
  checker=$LAST_PID
  wait_exit "$checker" 30 || fail "$user's check run ended with $?"
  grep -q "\[$checker:.*Target SurveyID : $s1" "$log" || fail "$user's check run passed over $s1"
  grep "\[$checker:" "$log" | grep "sources.cache" | grep -qv "not written this time" &&
    fail "$user's check run could not use the cache"
  [ -f "$cache" ] || fail "no sources.cache after $user's check run"
done
[ "$(stat -c %a "$cache")" = 660 ] || fail "sources.cache is $(owner_of "$cache")"
[ "$(results_for "$s1")" -eq 1 ] || fail "a check run sent A's result again"

echo "=== 100 forwards to one instance, four at a time"
set_active 3
launch_as "$USER_A" 3 -cmd:show_user "-svyid:$sa"
instance=$LAST_PID
wait_log "\[$instance:.*page loaded in" 20 1 || fail "the instance shows nothing"
before=$(count_log "\[$instance:.*Receive CmdLine = ")
start=$(now_ms)
delivered=0
for batch in $(seq 1 25); do
  batch_pids=()
  for k in 1 2 3 4; do
    launch_as "$USER_A" 3 -cmd:show_user "-svyid:$sa"
    batch_pids+=("$LAST_PID")
  done
  for pid in "${batch_pids[@]}"; do
    if wait_exit "$pid" 30; then delivered=$((delivered + 1)); fi
  done
done
elapsed=$(($(now_ms) - start))
wait_log "\[$instance:.*Receive CmdLine = " 10 $((before + 100)) || true
received=$(($(count_log "\[$instance:.*Receive CmdLine = ") - before))
echo "figure: forwards delivered: $received of 100 (launches ending 0: $delivered), $elapsed ms in all"
[ "$received" -eq 100 ] && [ "$delivered" -eq 100 ] || fail "forwards were lost"

echo "=== a stranger and nobody reach no socket, lock or file, and cannot bind a name first"
strangers() {  # strangers COMMAND...: runs it as the stranger and as nobody; true when either could
  setpriv --reuid="$STRANGER" --regid="$STRANGER" --clear-groups "$@" >/dev/null 2>&1 ||
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$@" >/dev/null 2>&1
}
for target in "pipe $run/pipe/KRTPipeQuorellForMultiSession QUORELLClose|9" \
  "pipe $run/pipe/KRTPipeUI x" "dgram $run/window/3_Tarvik Survey x" \
  "flood $run/mailslot/Quorell_3 1000" "bind $run/mailslot/Quorell_7 -" \
  "bind $run/window/5_Tarvik Survey -" "lock $run/mutex/Tarvik Survey.lock -" \
  "lock $run/mutex/MUTEX_KRTSVYCONTENTSDAT.lock -"; do
  read -r kind path text <<<"$target"
  if strangers "$send_tool" "$kind" "$path" "$text"; then fail "a stranger could $kind $path"; fi
done
for file in "$key" "$store/survey/contents/contents.dat" "$cache" "$log" \
  "$answers/$s1.dat" "$history_db"; do
  if strangers cat "$file"; then fail "a stranger read $file"; fi
done
# The program's own file, with a preloaded library, from the stranger's own shell: refused, and
# the running instance is untouched.
lines=$(count_log "\[$instance:.*(QUORELLCLOSE|Receive CmdLine)")
status=0
setpriv --reuid="$STRANGER" --regid="$STRANGER" --clear-groups \
  env LD_PRELOAD=/lib/x86_64-linux-gnu/libz.so.1 sh -c '"$0" -cmd:show_user -svyid:forged' \
  "$QUORELL" >/dev/null 2>&1 || status=$?
[ "$status" -eq 3 ] || fail "the stranger's own start ended with $status, not 3 (not the agent)"
sleep 0.5
[ "$(count_log "\[$instance:.*(QUORELLCLOSE|Receive CmdLine)")" -eq "$lines" ] ||
  fail "the stranger's launch reached the instance"
kill -0 "$instance" || fail "the instance ended"
launch_as "$USER_A" 3 -cmd:show_user "-svyid:$sa"
wait_exit "$LAST_PID" 15 || fail "a real forward after the strangers failed"
wait_log "\[$instance:.*Receive CmdLine = " 10 $((before + 101)) || fail "the forward was lost"
kill -TERM "$instance"
wait_exit "$instance" 15 || fail "the instance did not end on SIGTERM"

echo "=== a machine key that cannot be used changes nothing in the store"
fingerprint() { find "$store" -printf '%p %s %T@ %m %U\n' | sort | md5sum; }
before=$(fingerprint)
expect_refused() {  # expect_refused WHAT: A's launch ends with 4 and the store is as it was
  local status=0
  "$AGENT_SIM" launch --user "$USER_A" --session 3 -- -cmd:show_agent "-svyid:$sa|$sb" \
    >>"$work/quorell.out" 2>&1 || status=$?
  [ "$status" -eq 4 ] || fail "$1: the launch ended with $status, not 4"
  [ "$(fingerprint)" = "$before" ] || fail "$1: the store changed"
}
mv "$key" "$key.kept"
expect_refused "no key"
mv "$key.kept" "$key"
chmod 0644 "$key"
expect_refused "a key others may read"
chmod 0640 "$key"
chgrp root "$key"
expect_refused "a key the user cannot read"
chgrp tarvik "$key"
grep -q "the machine key cannot be used, the store is left as it is: refused the machine key" \
  "$log" || fail "the key's mode is not named in the log"
[ "$(status_of "$sa")" = not ] && [ "$(status_of "$sb")" = confirmed ] || fail "surveys changed"

echo "=== nothing left running, nothing lost"
# The web engine's helper processes end shortly after their viewer.
for i in $(seq 1 100); do
  pgrep -u "$USER_A,$USER_B" >/dev/null || break
  sleep 0.1
done
if pgrep -u "$USER_A,$USER_B" >/dev/null; then
  ps -o pid,user,args -u "$USER_A,$USER_B"
  fail "a process of the users is still running"
fi
"$QUORELL_STORE" check >/dev/null || fail "the store does not check out"
for id in "$s1" "$sa" "$sb"; do
  [ -n "$(status_of "$id")" ] || fail "$id left the index"
done
ls "$store/survey/contents/temp/html/" 2>/dev/null | grep -q . && fail "rendered pages stayed"
echo "real users test passed"
