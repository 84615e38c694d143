#!/usr/bin/env bash
# The viewer end to end, as the agent runs it: the installed layout in a temporary root,
# agent-sim as the agent's API, server and pipes, `quorell` launched with the agent's command
# lines, its windows answered with the keyboard on a private Xvfb display with openbox.
#   end_to_end_test.sh BUILD_DIR SEND_TOOL
# Exit status 77 (skipped) when there is no Xvfb or xdotool. QUORELL_E2E_KEEP=1 keeps the install
# and the screenshots (shots/) after a passing run too.
set -euo pipefail
build_dir=$1
send_tool=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
for tool in Xvfb openbox xdotool import sqlite3; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/quorell-e2e-XXXXXX")
pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "$status" -ne 0 ] || [ -n "${QUORELL_E2E_KEEP:-}" ]; then
    echo "--- the viewer's log (last 80 lines):"
    tail -n 80 "$log" 2>/dev/null || true
    echo "--- screenshots and the install stay in $root"
  else
    rm -rf "$root"
  fi
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# shellcheck source=scripts/agent-root.sh
source "$source_dir/scripts/agent-root.sh"
# shellcheck source=tests/e2e_lib.sh
source "$source_dir/tests/e2e_lib.sh"
agent_root_install "$root" "$build_dir"
agent_root_start_sim "$root"
sim_pid=$AGENT_SIM_PID
pids+=("$sim_pid")
export LANGUAGE=en_US LC_ALL=C.UTF-8
# Sanitizer builds: GTK and WebKit keep memory to the end on purpose.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
agent_root_start_display "$root"
pids+=("${DISPLAY_PIDS[@]}")
log=$root/opt/tarvik/krt-agent/log/quorell.log
shots=$root/shots
mkdir -p "$shots"
samples=$source_dir/samples/surveys
answers=$root/opt/tarvik/krt-agent/data/survey/contents/answer
history_db=$root/opt/tarvik/krt-agent/data/krtdb.sqlite

EN_TITLE="Annual Security Awareness Check 2027"
KO_TITLE="2027년 개인정보 보호 수칙 점검"
JA_TITLE="パスワード管理ルール理解度チェック"

launch() {  # starts the viewer as the agent does; agent-sim becomes it, so $! is the viewer
  "$AGENT_SIM" launch -- "$@" >>"$root/quorell.out" 2>&1 &
  LAST_PID=$!
  pids+=("$LAST_PID")
}
log_time_ms() {  # the time of a log line, in ms since the epoch
  local stamp
  stamp=$(cut -c1-23 <<<"$1")
  echo $(($(date -d "${stamp%.*}" +%s) * 1000 + 10#${stamp##*.}))
}
screen() { import -window root "$shots/$1.png"; }
no_window() {
  if xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; then fail "window \"$1\" is open"; fi
}

echo "=== show_agent with two surveys: the earlier-ending first, the offer between, both sent"
later=$(agent_root_publish "$root" "$samples/en-security-awareness.xml" "-1 day" "+3 days")
earlier=$(agent_root_publish "$root" "$samples/ko-privacy-protection.xml" "-1 day" "+1 day")
start_ns=$(date +%s%N)
launch -cmd:show_agent "-svyid:$later|$earlier"
agent=$LAST_PID
answer_survey "$KO_TITLE" "$shots/agent-1-ko" submit 0 2 3 1 2
first_page=$(grep "\[$agent:.*page loaded in" "$log" | head -n 1)
echo "figure: launch to the first page shown: $(($(log_time_ms "$first_page") - start_ns / 1000000)) ms"
no_window "$EN_TITLE"
answer_message "$shots/agent-1-result" Return
wait_log "\[$agent:.*CMessageBoxEx::OnInitDialog\] type 2: 1 more survey is waiting for you\." ||
  fail "no offer of the next survey (message type 2)"
answer_message "$shots/agent-2-offer" Return
answer_survey "$EN_TITLE" "$shots/agent-3-en" submit 2 2 3 1 2 3
answer_message "$shots/agent-3-result" Return
wait_exit "$agent" 30 || fail "the agent launch failed"
wait_log "\[$agent:.*All Clear UI Thread, Close" 5 || fail "the process did not close itself"
for id in "$earlier" "$later"; do
  [ "$(results_for "$id")" -eq 1 ] || fail "agent-sim has no single result for $id"
  [ "$(status_of "$id")" = confirmed ] || fail "$id is not confirmed"
  [ -f "$answers/$id.dat" ] || fail "no answer file for $id"
  [ "$(history_of "$id")" = "2|3" ] || fail "history row of $id: $(history_of "$id")"
done
[ "$(grep -c "\[$agent:.*Run UI Thread = " "$log")" -eq 2 ] || fail "not two displays"
# "Shown" leaves once the user can see the page: after its load, never before.
for id in "$earlier" "$later"; do
  [ "$(shown_for "$id")" -eq 1 ] || fail "$id was reported shown $(shown_for "$id") times"
done
loaded_line=$(grep -n "\[$agent:.*page loaded in" "$log" | head -n 1 | cut -d: -f1)
shown_line=$(grep -n "\[$agent:.*GetServerLocalDiffTime\] $earlier" "$log" | head -n 1 | cut -d: -f1)
[ -n "$shown_line" ] && [ "$shown_line" -gt "$loaded_line" ] ||
  fail "\"shown\" was reported before the page was on the screen"
grep "\[$agent:.*Run UI Thread = " "$log" | head -n 1 | grep -q "$earlier" ||
  fail "the later-ending survey came first"

echo "=== a second launch forwards; the open survey is raised; history detail sends no sweep"
first=$(agent_root_publish "$root" "$samples/en-security-awareness.xml" "-1 day" "+3 days")
second=$(agent_root_publish "$root" "$samples/ko-privacy-protection.xml" "-1 day" "+3 days")
launch -cmd:show_user "-svyid:$first"
instance=$LAST_PID
wait_window "$EN_TITLE" >/dev/null
wait_page_loaded "$EN_TITLE"
launch -cmd:show_user "-svyid:$second"
wait_exit "$LAST_PID" 10 || fail "the forwarding launch failed"
forwarder=$LAST_PID
wait_window "$KO_TITLE" >/dev/null || fail "the forwarded survey was not shown"
wait_page_loaded "$KO_TITLE"
screen forward-two-windows
sent=$(grep "\[$forwarder:.*Send Cmd Line \[" "$log" | tail -n 1)
wait_log "\[$instance:.*Receive CmdLine = .*$second" 10 ||
  fail "the instance did not receive the command line"
received=$(grep "\[$instance:.*Receive CmdLine = .*$second" "$log" | tail -n 1)
echo "figure: forwarded command line, sent to received: $(($(log_time_ms "$received") - $(log_time_ms "$sent"))) ms"
sweeps=$(grep -c "\[$instance:.*DEF_PIPE_REQ_QUORELLCHECKEXPIRE_W" "$log")
[ "$sweeps" -eq 1 ] || fail "show_user sent $sweeps check-expiry requests"
launch -cmd:show_user "-svyid:$first"
wait_exit "$LAST_PID" 10
wait_log "\[$instance:.*Already exists show survey dlg" 10 || fail "the open survey was not raised"
sweeps=$(grep -c "\[$instance:.*DEF_PIPE_REQ_QUORELLCHECKEXPIRE_W" "$log")
launch -cmd:show_hist_detail "-svyid:$first"
wait_exit "$LAST_PID" 10
sleep 0.5
[ "$(grep -c "\[$instance:.*DEF_PIPE_REQ_QUORELLCHECKEXPIRE_W" "$log")" -eq "$sweeps" ] ||
  fail "show_hist_detail sent a check-expiry request"
[ "$(grep -c "\[$instance:.*Run UI Thread = " "$log")" -eq 2 ] || fail "a survey was shown twice"
kill -TERM "$instance"
wait_exit "$instance" 15 || fail "the instance did not end cleanly on SIGTERM"
wait_log "\[$instance:.*Exit Survey Viewer" 5 || fail "no exit line after SIGTERM"

echo "=== a launch in another session makes the running instance quit and takes its place"
mkdir -p "$root/etc/tarvik"
printf '[sessions]\nlist=3;5\nactive=3\n' >"$root/etc/tarvik/sessions.ini"
old=$(agent_root_publish "$root" "$samples/en-security-awareness.xml" "-1 day" "+3 days")
new=$(agent_root_publish "$root" "$samples/ko-privacy-protection.xml" "-1 day" "+3 days")
QUORELL_TEST_SESSION_ID=3 launch -cmd:show_user "-svyid:$old"
session3=$LAST_PID
wait_window "$EN_TITLE" >/dev/null
printf '[sessions]\nlist=3;5\nactive=5\n' >"$root/etc/tarvik/sessions.ini"
QUORELL_TEST_SESSION_ID=5 launch -cmd:show_user "-svyid:$new"
session5=$LAST_PID
wait_exit "$session3" 15 || fail "the instance of session 3 did not end cleanly"
grep -q "\[$session3:.*PostMessage WM_QUIT result\[1\]" "$log" || fail "no close request taken"
wait_window "$KO_TITLE" >/dev/null || fail "the new instance shows nothing"
kill -0 "$session5" || fail "the launch of session 5 ended"
screen other-session
kill -TERM "$session5"
wait_exit "$session5" 15
rm "$root/etc/tarvik/sessions.ini"

echo "=== a submit while the server is away stays pending; check_survey sends it later"
pending=$(agent_root_publish "$root" "$samples/ko-privacy-protection.xml" "-1 day" "+3 days")
launch -cmd:show_user "-svyid:$pending"
user=$LAST_PID
wait_window "$KO_TITLE" >/dev/null
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
answer_survey "$KO_TITLE" "$shots/pending" submit 0 2 3 1 2
answer_message "$shots/pending-result" Return
wait_exit "$user" 30
[ "$(status_of "$pending")" = submitted ] || fail "status after a failed send: $(status_of "$pending")"
[ -f "$root/opt/tarvik/krt-agent/data/survey/contents/temp/$pending.dat" ] || fail "no temp save"
[ ! -e "$answers/$pending" ] && [ ! -e "$answers/$pending.dat" ] || fail "an answer file without a send"
agent_root_start_sim "$root"
sim_pid=$AGENT_SIM_PID
pids+=("$sim_pid")
"$AGENT_SIM" launch -- -cmd:check_survey || fail "check_survey failed"
[ "$(results_for "$pending")" -eq 1 ] || fail "check_survey did not send the pending answers"
[ "$(status_of "$pending")" = confirmed ] || fail "not confirmed after check_survey"
[ -f "$answers/$pending.dat" ] || fail "check_survey did not copy the answer file"
[ -f "$root/opt/tarvik/krt-agent/data/survey/contents/temp/$pending.dat" ] ||
  fail "check_survey removed the temp save the history shows"

echo "=== save for later comes back with the answers; a retake shows the survey again"
saved=$(agent_root_publish "$root" "$samples/ja-password-policy-retake.xml" "-1 day" "+3 days")
launch -cmd:show_agent "-svyid:$saved"
agent=$LAST_PID
answer_survey "$JA_TITLE" "$shots/save" save 0 3 0 0 0
answer_message "$shots/save-confirm" Return
wait_exit "$agent" 30
[ "$(status_of "$saved")" = "not" ] || fail "a saved survey is not open any more: $(status_of "$saved")"
[ "$(results_for "$saved")" -eq 0 ] || fail "a save for later was sent"
launch -cmd:show_agent "-svyid:$saved"
agent=$LAST_PID
wait_window "$JA_TITLE" >/dev/null
wait_page_loaded "$JA_TITLE"
screen save-shown-again
html=$root/opt/tarvik/krt-agent/data/survey/contents/temp/html/$saved.html
[ "$(grep -c '<input type="radio" name="1" required value="[^"]*" checked>' "$html")" -eq 1 ] ||
  fail "the saved answer is not on the page"
[ "$(grep -c '<input type="radio"[^>]* checked>' "$html")" -eq 1 ] || fail "more than the saved answer"
window=$(wait_window "$JA_TITLE")
# The saved first answer stays; the others are picked now.
press "$window" $(answer_keys 0 0 3 2 2) Tab Tab Return
answer_message "$shots/retake-result" Return
# The retake's page holds the answers just sent: they are submitted as they are.
answer_survey "$JA_TITLE" "$shots/retake-again" submit 0 0 0 0 0
answer_message "$shots/retake-done" Tab Return
wait_exit "$agent" 30
[ "$(results_for "$saved")" -eq 2 ] || fail "a retake did not send a second result"

echo "=== an expired survey gives the expiry notice once"
expired=$(agent_root_publish "$root" "$samples/en-security-awareness.xml" "-3 days" "-1 minute")
launch -cmd:show_user "-svyid:$expired"
user=$LAST_PID
answer_message "$shots/expired-notice" Return
wait_exit "$user" 30
[ "$(grep -c "\[$user:.*CMessageBoxEx::OnInitDialog\] type 12: The answer period has ended\." "$log")" -eq 1 ] ||
  fail "the expiry notice was not shown exactly once"
[ "$(grep -c "\[$user:.*Run UI Thread = .*$expired" "$log")" -le 1 ] || fail "expired survey shown"
grep -q "\[$user:.*page loaded in" "$log" && fail "the expired survey was shown"
[ "$(shown_for "$expired")" -eq 0 ] || fail "an expired survey that never appeared was reported shown"

echo "=== strangers: kept out by the run directory, and refused behind it; floods cost a few lines"
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  as_other() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$send_tool" "$@"; }
  open=$(agent_root_publish "$root" "$samples/en-security-awareness.xml" "-1 day" "+3 days")
  other=$(agent_root_publish "$root" "$samples/ko-privacy-protection.xml" "-1 day" "+3 days")
  third=$(agent_root_publish "$root" "$samples/ja-password-policy-retake.xml" "-1 day" "+3 days")
  launch -cmd:show_user "-svyid:$open"
  instance=$LAST_PID
  wait_window "$EN_TITLE" >/dev/null
  run=$root/run/tarvik
  for target in "pipe $run/pipe/KRTPipeQuorellForMultiSession QUORELLClose|99" \
    "dgram $run/window/0_Tarvik Survey x" "mailslot $run/mailslot/Quorell_0 x" \
    "bind $run/mailslot/Quorell_7 -" "lock $run/mutex/Tarvik Survey.lock -"; do
    read -r kind path text <<<"$target"
    if as_other "$kind" "$path" "$text" >/dev/null 2>&1; then fail "a stranger reached $path"; fi
  done
  # Behind the folders, every receiver checks the sender itself: open the folders by hand, as a
  # careless administrator might.
  chmod 0755 "$run"
  chmod 01777 "$run/pipe" "$run/window" "$run/mailslot"
  chmod 0666 "$run/pipe/KRTPipeQuorellForMultiSession" "$run/window/0_Tarvik Survey" \
    "$run/mailslot/Quorell_0"
  reply=$(as_other pipe "$run/pipe/KRTPipeQuorellForMultiSession" "QUORELLClose|99" || true)
  [ "$reply" = closed ] || fail "the pipe answered a stranger: $reply"
  wait_log "\[$instance:.*KRTPipeServer\] \[KRTPipeQuorellForMultiSession\] process [0-9]* \(user [0-9]*, group [0-9]*\) is not the agent's: refused" 5 ||
    fail "the pipe did not log the refusal"
  as_other dgram "$run/window/0_Tarvik Survey" "$(printf 'Send CmdLine Survey Message\n1\n40')" ||
    fail "cannot reach the window"
  wait_log "\[$instance:.*CFrameWnd::WindowProc\] \[Error\] a message from process [0-9]* \(user [0-9]*, group [0-9]*\), which is not the agent's, is refused" 5 ||
    fail "the window took a stranger's message"
  # A flood far larger than the socket's queue, and a message of the agent's that is too large:
  # each is read and dropped at once, and the real forwards after them arrive in order.
  lines_before=$(wc -l <"$log")
  cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$instance/stat"; }
  ticks_before=$(cpu_ticks)
  flood_start=$(date +%s%N)
  as_other flood "$run/mailslot/Quorell_0" 5000 >/dev/null || fail "cannot reach the mailslot"
  echo "figure: a flood of 5000 stranger datagrams took $((($(date +%s%N) - flood_start) / 1000000)) ms and cost the instance $((($(cpu_ticks) - ticks_before) * 1000 / $(getconf CLK_TCK))) ms of processor time"
  "$send_tool" big "$run/mailslot/Quorell_0" 70000 || fail "cannot send the oversized message"
  launch -cmd:show_user "-svyid:$other"
  wait_exit "$LAST_PID" 10 || fail "a forward after the flood failed"
  wait_window "$KO_TITLE" >/dev/null || fail "the forward after the flood was lost"
  launch -cmd:show_user "-svyid:$third"
  wait_exit "$LAST_PID" 10 || fail "the second forward after the flood failed"
  wait_window "$JA_TITLE" >/dev/null || fail "the second forward after the flood was lost"
  wait_log "\[$instance:.*CMainFrame::ReadMailslot\] \[Error\] a message from process" 5 ||
    fail "the mailslot took a stranger's command line"
  logged=$(tail -n +"$((lines_before + 1))" "$log" | grep -c "CMainFrame::ReadMailslot\] \[Error\]")
  echo "figure: a flood of 5000 stranger datagrams cost the log $logged lines"
  [ "$logged" -le 10 ] || fail "the flood wrote $logged log lines"
  kill -0 "$instance" || fail "a stranger closed the instance"
  kill -TERM "$instance"
  wait_exit "$instance" 15
else
  echo "(not root: the stranger cannot be played; skipped)"
fi

echo "end-to-end test passed"
