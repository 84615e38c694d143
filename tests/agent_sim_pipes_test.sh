#!/usr/bin/env bash
# Installs the programs into a temporary root exactly as a package lays them out and drives the
# pipe servers of 'agent-sim serve' there, with PIPE_SEND in the viewer's place: the three
# processes by image name and their sockets, the messages they accept and refuse with the
# reasons kept, the replies, the pages, that they end with agent-sim (stopped or killed) and
# that --pipes leaves one out; then the schedule file of 'agent-sim write-schedule'.
#   agent_sim_pipes_test.sh BUILD_DIR PIPE_SEND
set -euo pipefail
build_dir=$1
send=$2
samples=$(cd "$(dirname "$0")/../samples/surveys" && pwd)
root=$(mktemp -d "${TMPDIR:-/tmp}/quorell-root-XXXXXX")
work=$(mktemp -d "${TMPDIR:-/tmp}/agent-sim-pipes-test-XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill -KILL "$sim_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$root" "$work"
}
trap cleanup EXIT

DESTDIR="$root" cmake --install "$build_dir" >/dev/null
DESTDIR="$root" cmake --install "$build_dir" --component agent-sim >/dev/null
export QUORELL_PLATFORM_ROOT="$root"
sim=$(find "$root/usr/lib" -type f -name agent-sim -perm -u+x | head -n 1)
store_tool=$(find "$root/opt" -type f -name quorell-store -perm -u+x | head -n 1)
pipe_dir="$root/run/tarvik/pipe"
out="$work/stdout"
err="$work/stderr"
: >"$out"
: >"$err"

fail() {
  echo "FAIL: $*"
  for file in "$out" "$err" "$work/sent" "$work/last" "$work/sim.out" "$work/sim.err"; do
    [ -f "$file" ] && { echo "--- $(basename "$file"):"; cat "$file"; echo; }
  done
  exit 1
}
# expect STATUS ARGS...: runs agent-sim and checks how it ends.
expect() {
  local want=$1 got=0
  shift
  "$sim" "$@" >"$out" 2>"$err" </dev/null || got=$?
  [ "$got" -eq "$want" ] || fail "agent-sim $* ended with $got, not $want"
}
# start_sim ARGS...: starts "serve ARGS" and waits until it says it listens.
start_sim() {
  : >"$work/sim.out"
  "$sim" serve --port 0 "$@" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    grep -q '^listening on 127\.0\.0\.1:[0-9]*$' "$work/sim.out" && break
    kill -0 "$sim_pid" 2>/dev/null || fail "serve $* ended before it listened"
    sleep 0.1
  done
  grep -q '^listening on' "$work/sim.out" || fail "serve $* does not listen"
  base="http://127.0.0.1:$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim.out")"
}
# child IMAGE: the pid of agent-sim's child of that image name, "" when there is none.
child() { pgrep -P "$sim_pid" -x "$1" || true; }
# gone PID: the process has ended (a zombie that nobody reaps has ended too).
gone() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null || true)
  [ -z "$state" ] || [ "$state" = Z ]
}
# section NAME: one top-level array of the results document in $out.
section() {
  awk -v start="  \"$1\": [" 'index($0, start) == 1 { on = 1 }
    on { print } on && (/^  \]/ || /\[\],?$/) { exit }' "$out"
}
# last_message COUNT: waits until COUNT pipe messages are kept, and puts the last in $work/last.
last_message() {
  local count=0
  for _ in $(seq 50); do
    "$sim" results >"$out" || fail "results failed"
    count=$(section pipe_messages | grep -c '"pipe":' || true)
    [ "$count" -ge "$1" ] && break
    sleep 0.1
  done
  [ "$count" -eq "$1" ] || fail "$count pipe messages kept, not $1"
  section pipe_messages | awk '/^    \{/ { last = "" } { last = last $0 "\n" } END { printf "%s", last }' \
    >"$work/last"
}

[ -n "$sim" ] || fail "agent-sim is not installed under $root"
for image in krtsvc krtui krttray; do
  [ -x "$(dirname "$sim")/$image" ] || fail "$image is not installed beside agent-sim"
  # The stand-ins never lie among the agent's programs, where the agent's own would be.
  [ ! -e "$(dirname "$store_tool")/$image" ] || fail "$image is installed in the agent's folder"
done

# Arguments: wrong ones are usage errors (2).
while read -r args; do
  # shellcheck disable=SC2086
  expect 2 $args
done <<'ROWS'
serve --pipes foo
serve --pipes svc,,ui
serve --pipes svc,x
write-schedule
write-schedule --repeat -1 x
write-schedule --server-offset 1.5 x
write-schedule --on-login
ROWS
expect 2 serve --pipes ""
"$store_tool" keygen >/dev/null || fail "quorell-store keygen failed"

# The three servers run under the agent's image names, listen at their sockets, and are said to
# before agent-sim says it listens.
start_sim
[ "$(head -n 2 "$work/sim.out" | tr '\n' '|')" = "pipes: svc ui tray|listening on ${base#http://}|" ] ||
  fail "serve did not announce its pipes before it listened"
children=""
for row in krtsvc:KRTPipeSvc krtui:KRTPipeUI krttray:KRTPipeTray; do
  image=${row%%:*} pipe=${row#*:}
  pid=$(child "$image")
  [ -n "$pid" ] || fail "no $image runs under agent-sim"
  [ "$(basename "$(readlink "/proc/$pid/exe")")" = "$image" ] || fail "$image runs another program"
  [ -S "$pipe_dir/$pipe" ] || fail "no socket $pipe_dir/$pipe"
  grep -qF "pipe $pipe served by pid $pid" "$work/sim.err" || fail "$image did not log its pipe"
  children="$children $pid"
done

# Messages: ARGUMENTS of PIPE_SEND | what it prints (outcomes that may both happen separated by
# "/") | what the last kept message holds (texts separated by ";"). Refusals name their reason.
kept=0
while IFS='|' read -r args printed holds; do
  # shellcheck disable=SC2086
  "$send" $args >"$work/sent" 2>&1 || fail "sending $args failed"
  # PRINTED may name several outcomes, separated by "/": a server that closes at once may do so
  # before the sender's second write, or after it.
  got=$(tr '\n' ' ' <"$work/sent" | sed 's/ $//')
  case "/$printed/" in *"/$got/"*) ;; *) fail "$args: the sender got \"$got\", not \"$printed\"" ;; esac
  case " $args " in *" --twice "*) kept=$((kept + 2)) ;; *) kept=$((kept + 1)) ;; esac
  last_message "$kept"
  IFS=';' read -r -a texts <<<"$holds"
  for text in "${texts[@]}"; do
    grep -qF -- "$text" "$work/last" || fail "$args: the message kept lacks $text"
  done
done <<'ROWS'
svc 19 12 --framing 2|reply 1|"pipe": "KRTPipeSvc";"command": 19;"size": 5004;"framing": 2;agent-sim-pipe-send";"text": "12";"accepted": true;"reason": ""
svc 19 -3||"command": 19;"framing": 1;"text": "-3";"accepted": true
ui 6 --framing 2|reply 1|"pipe": "KRTPipeUI";"command": 6;"size": 11688;"accepted": true
tray 3 --framing 2|reply 1|"pipe": "KRTPipeTray";"command": 3;"size": 904;"accepted": true
svc 19 12 --size 5000 --framing 2|reply 0|"size": 5000;"accepted": false;"reason": "a message of 5000 bytes
svc 19 12 --tamper --framing 2|reply 0|"accepted": false;authentication code does not match
svc 19 12 --stale --framing 2|reply 0|"accepted": false;send time too far from now
svc 19 12 --twice --framing 2|reply 1 reply 0|"accepted": false;a replay
svc 6 --framing 2|reply 0|"accepted": false;command 6 is served on KRTPipeUI, not on KRTPipeSvc
ui 19 12 --framing 2|reply 0|"accepted": false;command 19 is served on KRTPipeSvc, not on KRTPipeUI
ui 6 --body-byte 2000 --framing 2|reply 0|"accepted": false;unexpected body bytes: byte 2000 is 0x01
svc 19 <i>x</i> --framing 2|reply 0|"text": "<i>x</i>";"accepted": false;is not a decimal integer
svc 19 12 --framing 7|/closed|"command": null;"framing": 7;"accepted": false;unknown framing word 7
svc 19 12 --hold|closed|"framing": 1;"accepted": false;no message within 5 s
ROWS
grep -qE 'pipe KRTPipeSvc: refused command 6 from pid [0-9]+ .*: command 6 is served on KRTPipeUI' \
  "$work/sim.err" || fail "a refusal was not logged with its reason"

# The pages show the pipe messages too, escaped; a reset forgets them.
curl -sS --max-time 10 "$base/results" >"$work/results.json" || fail "GET /results failed"
cmp -s "$out" "$work/results.json" || fail "GET /results differs from agent-sim results"
curl -sS --max-time 10 "$base/" >"$work/page.html" || fail "GET / failed"
grep -qF '<h2>Pipe messages</h2>' "$work/page.html" || fail "the page has no pipe messages"
grep -qF '<td>&lt;i&gt;x&lt;/i&gt;</td>' "$work/page.html" || fail "the page does not escape a text"
if grep -qF '<i>x' "$work/page.html"; then fail "the page holds a received text unescaped"; fi
curl -sS --max-time 10 -o /dev/null --data-binary '' "$base/admin/reset" || fail "reset failed"
"$sim" results >"$out" || fail "results after reset failed"
[ "$(section pipe_messages)" = '  "pipe_messages": []' ] || fail "reset left pipe messages"

# SIGTERM: agent-sim ends with status 0, and its servers with it, their sockets gone.
kill -TERM "$sim_pid"
got=0
wait "$sim_pid" || got=$?
sim_pid=""
[ "$got" -eq 0 ] || fail "serve ended with $got on SIGTERM"
for pid in $children; do gone "$pid" || fail "pipe server $pid outlived agent-sim"; done
[ -z "$(ls -A "$pipe_dir")" ] || fail "sockets are left in $pipe_dir: $(ls "$pipe_dir")"

# --pipes leaves krtsvc out; a killed agent-sim takes its servers along.
start_sim --pipes ui,tray
grep -qx 'pipes: ui tray' "$work/sim.out" || fail "serve --pipes ui,tray announced other pipes"
[ -z "$(child krtsvc)" ] || fail "krtsvc runs although --pipes left it out"
[ ! -e "$pipe_dir/KRTPipeSvc" ] || fail "KRTPipeSvc has a socket although --pipes left it out"
got=0
"$send" svc 19 12 >/dev/null 2>&1 || got=$?
[ "$got" -eq 1 ] || fail "a message to the pipe left out did not fail to connect ($got)"
children="$(child krtui) $(child krttray)"
kill -KILL "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
for pid in $children; do
  for _ in $(seq 50); do gone "$pid" && break; sleep 0.1; done
  gone "$pid" || fail "pipe server $pid outlived a killed agent-sim"
done

# write-schedule: the agent's schedule of published surveys, enciphered; an unknown id writes
# nothing.
attribute() { sed -n "s/.*<$2 [^>]*\b$3=\"\([^\"]*\)\".*/\1/p" "$1" | head -n 1; }
en_xml="$samples/en-security-awareness.xml"
ko_xml="$samples/ko-privacy-protection.xml"
en=$(attribute "$en_xml" survey survey_id)
ko=$(attribute "$ko_xml" survey survey_id)
for sample in "$en_xml" "$ko_xml"; do
  "$store_tool" publish "$sample" >/dev/null 2>&1 || fail "publishing $sample failed"
done
schedule="$root/opt/tarvik/krt-agent/data/survey/svyschedule.dat"
expect 2 write-schedule "$en" nope
grep -qF '"nope"' "$err" || fail "write-schedule does not name the unknown survey"
[ ! -e "$schedule" ] || fail "write-schedule wrote a schedule with an unknown survey"
expect 0 write-schedule --server-offset -30 --on-login 0 --repeat 2 --repeat-interval 15 "$en" "$ko"
[ "$(cat "$out")" = "$schedule" ] || fail "write-schedule printed $(cat "$out"), not $schedule"
if grep -qaF '<ZDL' "$schedule"; then fail "the schedule is in the clear"; fi
"$store_tool" cat "$schedule" >"$work/schedule.xml" || fail "the schedule does not decipher"
grep -qxF '<ZDL version="1.0.0.1">' "$work/schedule.xml" || fail "the schedule has no ZDL root"
server=$(attribute "$work/schedule.xml" connect_time server)
client=$(attribute "$work/schedule.xml" connect_time client)
[ "$(attribute "$work/schedule.xml" connect_time diff)" = -30 ] || fail "connect_time diff is not -30"
[ $(($(date -d "$client" +%s) - $(date -d "$server" +%s))) -eq 30 ] ||
  fail "connect_time server $server is not client $client less 30 s"
expected_show='on_login="0" repeat="2" repeat_interval="15"'
for sample in "$en_xml" "$ko_xml"; do
  id=$(attribute "$sample" survey survey_id)
  start=$(attribute "$sample" period start)
  end=$(attribute "$sample" period end)
  show="$expected_show"
  for name in close_btn topmost show_score retake_survey popup_survey; do
    show="$show $name=\"$(attribute "$sample" show "$name")\""
  done
  for line in \
    "<survey survey_id=\"$id\" hash=\"$(attribute "$sample" survey hash)\" survey_master_id=\"$(attribute "$sample" survey survey_master_id)\">" \
    "<period start=\"${start%.000}\" end=\"${end%.000}\" />" \
    "<show $show />" \
    "$(grep -m 1 -o '<title>.*</title>' "$sample")"; do
    grep -qF -- "$line" "$work/schedule.xml" || fail "the schedule lacks $line"
  done
done
sum=$(md5sum <"$schedule")
expect 2 write-schedule nope
[ "$(md5sum <"$schedule")" = "$sum" ] || fail "an unknown survey changed the schedule"

echo "agent-sim pipes test passed"
