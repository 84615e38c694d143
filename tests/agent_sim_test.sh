#!/usr/bin/env bash
# Installs the programs into a temporary root exactly as a package lays them out and drives
# agent-sim there, with curl in the viewer's place: its arguments, the port announcement, the
# revision table, patched requests and what they record, the requests it refuses, the faults it
# plays, its pages, and that it stops on SIGTERM even while it holds a request back.
#   agent_sim_test.sh BUILD_DIR
# The requests hold "$node_id" and "$date" as they are: single quotes keep them so.
# shellcheck disable=SC2016
set -euo pipefail
build_dir=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/quorell-root-XXXXXX")
work=$(mktemp -d "${TMPDIR:-/tmp}/agent-sim-test-XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill -KILL "$sim_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$root" "$work"
}
trap cleanup EXIT

# agent-sim's install component lays out agent-sim and the three pipe servers in their own folder,
# and nothing else.
DESTDIR="$work/component" cmake --install "$build_dir" --component agent-sim >/dev/null
component=$(cd "$work/component" && find . -mindepth 1 \( -type f -o -type l \) | sort | tr '\n' ' ')
[ "$component" = "./usr/lib/quorell-agent-sim/agent-sim ./usr/lib/quorell-agent-sim/krtsvc ./usr/lib/quorell-agent-sim/krttray ./usr/lib/quorell-agent-sim/krtui " ] || {
  echo "FAIL: the component agent-sim lays out: $component"
  exit 1
}
DESTDIR="$root" cmake --install "$build_dir" >/dev/null
DESTDIR="$root" cmake --install "$build_dir" --component agent-sim >/dev/null
export QUORELL_PLATFORM_ROOT="$root"
sim=$(find "$root/usr/lib" -type f -name agent-sim -perm -u+x | head -n 1)
store_tool=$(find "$root/opt" -type f -name quorell-store -perm -u+x | head -n 1)
hklm="$root/etc/tarvik/registry/HKLM.ini"
out="$work/stdout"
err="$work/stderr"
: >"$out"
: >"$err"

fail() {
  echo "FAIL: $*"
  for file in "$out" "$err" "$work/body" "$work/sim.err"; do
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
# start_sim ARGS...: starts "serve ARGS" and reads its port into $base.
start_sim() {
  : >"$work/sim.out"
  "$sim" serve "$@" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  local port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/sim.out")
    [ -n "$port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || fail "serve $* ended before it listened"
    sleep 0.1
  done
  [ -n "$port" ] || fail "serve $* printed no port"
  base="http://127.0.0.1:$port"
}
# stop_sim: SIGTERM, and serve must end, with status 0.
stop_sim() {
  kill -TERM "$sim_pid"
  for _ in $(seq 100); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$sim_pid" 2>/dev/null && fail "serve did not end on SIGTERM"
  local got=0
  wait "$sim_pid" || got=$?
  sim_pid=""
  [ "$got" -eq 0 ] || fail "serve ended with $got on SIGTERM"
}

good_auth="Basic $(printf 'KRT_CLIENT:%d' $$ | base64)"
patch_type="application/json; server-info=json_patch"
# call METHOD PATH BODY [AUTH [TAG [TYPE]]]: one request as the viewer makes it ("none" leaves a
# header out); the status in $status, the answer in $work/body and $work/headers, curl's exit
# status in $curl_rc.
call() {
  local auth=${4:-$good_auth} tag=${5:-onzfhxl1} type=${6:-$patch_type}
  local args=(-sS -X "$1" -o "$work/body" -D "$work/headers" -w '%{http_code}' --max-time 10)
  [ "$auth" = none ] || args+=(-H "Authorization: $auth")
  [ "$tag" = none ] || args+=(-H "X-Tarvik-Security-Library: $tag")
  if [ "$type" = none ]; then args+=(-H "Content-Type:"); else args+=(-H "Content-Type: $type"); fi
  : >"$work/body"
  curl_rc=0
  status=$(curl "${args[@]}" --data-binary "$3" "$base$2" 2>/dev/null) || curl_rc=$?
}
# body_has TEXT...: the last answer holds every TEXT.
body_has() {
  for text in "$@"; do grep -qF -- "$text" "$work/body" || fail "the answer lacks $text"; done
}
# request ACTION REVISION PARAMS DATA [PATCH]: an envelope.
envelope() {
  printf '{"json_patch":[%s],"request":{"action":"%s","revision":%s,"params":%s,"data":%s}}' \
    "${5:-}" "$1" "$2" "$3" "$4"
}
# section NAME: one top-level array of the results document in $out. (Its readers read to the end:
# with pipefail, a reader that stops early fails the pipeline.)
section() {
  awk -v start="  \"$1\": [" 'index($0, start) == 1 { on = 1 }
    on { print } on && (/^  \]/ || /\[\],?$/) { exit }' "$out"
}

[ -n "$sim" ] || fail "agent-sim is not installed under $root"
[ -n "$store_tool" ] || fail "quorell-store is not installed under $root"
bin_dir=$(dirname "$store_tool")  # the agent's program folder
profile="$bin_dir/101011.ppo"

# Arguments: wrong ones are usage errors (2), help is not.
while read -r want args; do
  # shellcheck disable=SC2086
  expect "$want" $args
done <<'ROWS'
2
2 frobnicate
2 serve --port
2 serve --port 70000
2 serve --port 1 --port 2
2 serve --node-id 42a
2 serve --tz-offset 9.1
2 serve --fault 503:x
2 serve --fault slow
2 serve --fault hang,on=get_nothing
2 serve --fault revision:set_survey_data
2 serve --fault 404,times=0
2 serve extra
2 register-port
2 register-port 0
2 results --db
0 --help
0 results --help
ROWS
expect 0 serve --help
for text in '503[:SECONDS]' 'error-code:TEXT' 'revision:ACTION=N' 'on=TARGET' 'times=N' \
  'quorell-store keygen'; do
  grep -qF -- "$text" "$out" || fail "serve --help does not explain $text"
done

# Without the machine key the port cannot be announced: both commands say how to make one.
for args in "serve --port 0" "register-port 4567"; do
  # shellcheck disable=SC2086
  expect 1 $args
  grep -qF "quorell-store keygen" "$err" || fail "$args without a key does not name the keygen"
done
[ ! -e "$profile" ] || fail "a refused command wrote the profile"
"$store_tool" keygen >/dev/null || fail "quorell-store keygen failed"

# register-port writes the enciphered profile naming the registry value, and that value.
expect 0 register-port 4567
[ -f "$profile" ] || fail "register-port wrote no $profile"
if grep -qaF IPCPortRegValue "$profile"; then fail "the profile is in the clear"; fi
"$store_tool" cat "$profile" >"$out" || fail "the profile does not decipher"
for line in 'IPCPortRegPath=SOFTWARE\Tarvik\MUV Agent\1.0\IPC' 'IPCPortRegValue=APIPort'; do
  grep -qxF "$line" "$out" || fail "the profile lacks $line"
done
grep -qxF '[SOFTWARE\Tarvik\MUV Agent\1.0\IPC]' "$hklm" || fail "HKLM.ini has no IPC key"
grep -qx 'APIPort=[0-9a-f]\{512\}' "$hklm" || fail "HKLM.ini has no 256-byte APIPort value"
registered=$(grep '^APIPort=' "$hklm")

start_sim --port 0 --node-id 4242 --tz-offset 9
[ "$(grep '^APIPort=' "$hklm")" != "$registered" ] || fail "serve did not announce its port"
port=${base##*:}
expect 1 serve --port "$port"  # taken

# The revision table: every action, revisions as texts.
call POST /server/api/agent/qav/server_info \
  '{"request":{"action":"get_action_revision","data":[],"params":[],"revision":1}}'
[ "$status" = 200 ] || fail "the revision table answered $status"
body_has '{"error_code":"MUV-00000","revision":1,"response":[' \
  '{"action":"get_server_time","revision":"2"}' '{"action":"get_survey_hash_list","revision":"2"}' \
  '{"action":"get_survey_data","revision":"1"}' '{"action":"set_survey_confirm_status","revision":"1"}' \
  '{"action":"set_survey_data","revision":"1"}' '{"action":"get_monthly_pccheck_scores","revision":"1"}'
[ "$(grep -o '"action":' "$work/body" | wc -l)" -eq 17 ] || fail "the table does not hold 17 actions"

# Accepted requests and their answers: PATH|BODY|answer pattern (extended regular expression).
time_re='"server_time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z"'
confirm_patch='{"op":"replace","path":"/params/0","value":"$node_id"}'
result_patch='{"op":"replace","path":"/data/0/node_id","value":"$node_id_int"}'
result_data='[{"data_uuid":"7f0c2a4e-uuid","node_id":"$node_id_int","survey_id":"svy-001","point":85,"survey_result":[{"item_id":"q1","response":"2","use_remark":"false","remark":""},{"item_id":"q2","response":3,"use_remark":"true","remark":"공유 PC"}],"client_time":{"$date":"2026-12-12T09:30:00.123Z"},"tz_offset":"9"}]'
while IFS='|' read -r path body answer; do
  call POST "$path" "$body"
  [ "$status" = 200 ] || fail "$body answered $status"
  grep -qE "^$answer\$" "$work/body" || fail "$body was answered $(cat "$work/body")"
done <<ROWS
/server/api/agent/qav/server_info|$(envelope get_server_time 1 '[]' '[]')|\{"error_code":"MUV-00000","revision":1,"response":\[\{$time_re\}\]\}
/server/api/agent/qav/server_info|$(envelope get_server_time 2 '[]' '[]')|\{"error_code":"MUV-00000","revision":2,"response":\[\{$time_re,"tz_offset":"9"\}\]\}
/server/api/agent/krt/survey|$(envelope set_survey_confirm_status 1 '["$node_id","svy-001"]' '[]' "$confirm_patch")|\{"error_code":"MUV-00000","revision":1,"response":\[\{$time_re,"tz_offset":"9"\}\]\}
/server/api/agent/krt/survey|$(envelope set_survey_confirm_status 1 '["$node_id","<b>x&y</b>"]' '[]' "$confirm_patch")|\{"error_code":"MUV-00000".*
/server/api/agent/krt/survey/result|$(envelope set_survey_data 1 '[]' "$result_data" "$result_patch")|\{"error_code":"MUV-00000","revision":1,"response":\[\]\}
/server/api/agent/krt/survey|$(envelope get_survey_data 1 '["$node_id","{svy-001,svy-002}"]' '[]' "$confirm_patch")|\{"error_code":"MUV-00000","revision":1,"response":\[\]\}
/server/api/agent/krt/mgmt|$(envelope set_service 1 '["x"]' '[{"a":1}]')|\{"error_code":"MUV-00000","revision":1,"response":\[\]\}
/agent/metadatas|["/server"]|\{"error_code":"MUV-00000","response":\{"server":\{"node_id":"4242","site_handshake_key":"[^"]+","connection":"online"\}\}\}
/agent/metadatas|["/uuid","/host","/user","/server"]|\{"error_code":"MUV-00000","response":\{"uuid":\{"machine_uuid":.*\},"host":\{"machine_type":.*\},"user":\{"name":.*\},"server":\{"node_id":"4242".*\}\}\}
ROWS

# Refused requests: STATUS|PATH|BODY|AUTH|TAG|TYPE ("-" the viewer's, "none" left out).
base64_of() { printf '%s' "$1" | base64; }
confirm=$(envelope set_survey_confirm_status 1 '["$node_id","svy-001"]' '[]' "$confirm_patch")
bad_item=${result_data/\"use_remark\":\"false\"/\"use_remark\":false}
rejected=0
while IFS='|' read -r want path body auth tag type; do
  [ "$auth" = - ] && auth=""
  [ "$tag" = - ] && tag=""
  [ "$type" = - ] && type=""
  call POST "$path" "$body" "$auth" "$tag" "$type"
  [ "$status" = "$want" ] || fail "$path $body ($auth/$tag/$type) answered $status, not $want"
  case $want in
    400) body_has '"error_code":"MUV-40000"' '"message":"' ;;
    401) body_has '"error_code":"MUV-40100"' ;;
    404) body_has '"error_code":"MUV-40400"' ;;
  esac
  rejected=$((rejected + 1))
done <<ROWS
401|/server/api/agent/krt/survey|$confirm|none|-|-
401|/server/api/agent/krt/survey|$confirm|Bearer abc|-|-
401|/server/api/agent/krt/survey|$confirm|Basic $(base64_of 'KRT_SERVER:12')|-|-
401|/server/api/agent/krt/survey|$confirm|Basic $(base64_of 'KRT_CLIENT:12x')|-|-
401|/server/api/agent/krt/survey|$confirm|Basic $(base64_of 'KRT_CLIENT:')|-|-
401|/server/api/agent/krt/survey|$confirm|Basic S1JUX0NMSUVOVDoxMg|-|-
401|/server/api/agent/krt/survey|$confirm|-|none|-
401|/agent/metadatas|["/server"]|-|other|-
400|/server/api/agent/krt/survey|$confirm|-|-|text/plain
400|/server/api/agent/krt/survey|$confirm|-|-|none
400|/server/api/agent/krt/survey|{"request":|-|-|-
400|/server/api/agent/krt/survey|[]|-|-|-
400|/server/api/agent/krt/survey|{"json_patch":[]}|-|-|-
400|/server/api/agent/krt/survey|{"request":{"action":"set_survey_confirm_status","revision":1,"params":["1","s"]}}|-|-|-
400|/server/api/agent/krt/survey|{"request":{"action":"set_survey_confirm_status","revision":"1","params":["1","s"],"data":[]}}|-|-|-
400|/server/api/agent/krt/survey|{"request":{"action":"set_survey_confirm_status","revision":1,"params":["1","s"],"data":[],"x":0}}|-|-|-
400|/server/api/agent/krt/survey|{"request":{"action":"set_survey_confirm_status","revision":1,"params":["1","s"],"data":[]},"extra":1}|-|-|-
400|/server/api/agent/krt/survey|$(envelope get_server_time 1 '[]' '[]')|-|-|-
400|/server/api/agent/qav/server_info|$(envelope get_server_time 3 '[]' '[]')|-|-|-
400|/server/api/agent/qav/server_info|$(envelope get_server_time 0 '[]' '[]')|-|-|-
400|/server/api/agent/krt/survey|$(envelope set_survey_confirm_status 1 '["$node_id","s"]' '[]')|-|-|-
400|/server/api/agent/krt/survey|$(envelope set_survey_confirm_status 1 '["$node_id","s"]' '[]' '{"op":"add","path":"/params/0","value":"$node_id"}')|-|-|-
400|/server/api/agent/krt/survey|$(envelope set_survey_confirm_status 1 '["$node_id","s"]' '[]' '{"op":"replace","path":"/params/2","value":"$node_id"}')|-|-|-
400|/server/api/agent/krt/survey|$(envelope set_survey_confirm_status 1 '["$node_id","s"]' '[]' '{"op":"replace","path":"/params/00","value":"$node_id"}')|-|-|-
400|/server/api/agent/krt/survey|$(envelope set_survey_confirm_status 1 '["$node_id","s"]' '[]' '{"op":"replace","path":"","value":"$node_id"}')|-|-|-
400|/server/api/agent/krt/survey|$(envelope set_survey_confirm_status 1 '["$node_id","s"]' '[]' '{"op":"replace","path":"/params/0","value":"$node"}')|-|-|-
400|/server/api/agent/krt/survey|{"json_patch":{},"request":{"action":"set_survey_confirm_status","revision":1,"params":["1","s"],"data":[]}}|-|-|-
400|/server/api/agent/krt/survey/result|$(envelope set_survey_data 1 '[]' "$bad_item" "$result_patch")|-|-|-
400|/server/api/agent/krt/survey/result|$(envelope set_survey_data 1 '[]' '[]')|-|-|-
400|/server/api/agent/krt/mgmt|$(envelope set_service 1 '[]' "$(printf '%.0s[' {1..100})$(printf '%.0s]' {1..100})")|-|-|-
400|/agent/metadatas|["/server","/nothing"]|-|-|-
404|/server/api/agent/krt/nothing|$confirm|-|-|-
404|/api/agent/krt/survey|$confirm|-|-|-
404|/server/agent/metadatas|["/server"]|-|-|-
ROWS
call GET /server/api/agent/krt/survey "$confirm"
[ "$status" = 404 ] || fail "GET of an API path answered $status"
rejected=$((rejected + 1))

# What was received: patched node ids in the type the patch gave, the items, the refusals.
"$sim" results >"$out" || fail "results failed"
section shown_reports | grep -F '"node_id": "4242"' >/dev/null || fail "the display was not kept with node id \"4242\""
[ "$(section shown_reports | grep -c '"survey_id"')" -eq 2 ] || fail "not two displays kept"
section results >"$work/results"
for text in '"survey_id": "svy-001"' '"point": 85' '"data_uuid": "7f0c2a4e-uuid"' \
  '"node_id": 4242,' '"item_id": "q2"' '"response": 3' '"use_remark": "true"' '"remark": "공유 PC"' \
  '"$date": "2026-12-12T09:30:00.123Z"'; do
  grep -qF -- "$text" "$work/results" || fail "the result lacks $text"
done
[ "$(grep -c '"item_id"' "$work/results")" -eq 2 ] || fail "a refused result was kept"
[ "$(section rejected_requests | grep -c '"reason"')" -eq "$rejected" ] ||
  fail "not every refused request was kept"
section rejected_requests |
  grep -F 'path \"/params/2\": \"2\" is no index of an array of 2' >/dev/null ||
  fail "the reason of a refused patch was not kept"
grep -qF 'rejected POST /server/api/agent/krt/survey: 401' "$work/sim.err" || fail "a refusal was not logged"

# The pages: the same JSON, and HTML with every text escaped.
curl -sS --max-time 10 "$base/results" >"$work/results.json" || fail "GET /results failed"
cmp -s "$out" "$work/results.json" || fail "GET /results differs from agent-sim results"
curl -sS --max-time 10 "$base/" >"$work/page.html" || fail "GET / failed"
grep -qF '&lt;b&gt;x&amp;y&lt;/b&gt;' "$work/page.html" || fail "the page does not escape a survey id"
if grep -qF '<b>x' "$work/page.html"; then fail "the page holds a received text unescaped"; fi

# Faults set at run time: FAULTS|ACTION|REVISION|PATH|outcome. Outcomes: a status, "empty"
# (closed without an answer), "timeout" (no answer within a second), or "table" (then the rest of
# the row is a pattern the answer must match).
admin() {
  curl -sS --max-time 10 -o "$work/body" -w '%{http_code}' --data-binary "$1" "$base$2" >"$work/status"
  [ "$(cat "$work/status")" = "${3:-200}" ] || fail "POST $2 $1 answered $(cat "$work/status")"
}
admin '{"faults":["hang,on=nothing"]}' /admin/fault 400
admin '{"faults":"404"}' /admin/fault 400
while IFS='|' read -r faults_given action revision path outcome; do
  admin "{\"faults\":[$faults_given]}" /admin/fault
  body=$(envelope "$action" "$revision" '[]' '[]')
  if [ "$outcome" = timeout ]; then
    curl -sS --max-time 1 -o /dev/null -H "Authorization: $good_auth" \
      -H "X-Tarvik-Security-Library: onzfhxl1" -H "Content-Type: $patch_type" \
      --data-binary "$body" "$base$path" 2>/dev/null && fail "$faults_given answered"
    continue
  fi
  call POST "$path" "$body"
  case $outcome in
    empty) [ "$curl_rc" = 52 ] || fail "$faults_given: curl ended with $curl_rc, not 52 (empty reply)" ;;
    garbage)
      if [ "$status" != 200 ] || [ ! -s "$work/body" ] || [ "$(head -c 1 "$work/body")" = "{" ]; then
        fail "$faults_given answered $status $(cat "$work/body")"
      fi ;;
    [0-9]*) [ "$status" = "$outcome" ] || fail "$faults_given answered $status, not $outcome" ;;
    *) grep -qF -- "$outcome" "$work/body" || fail "$faults_given answered $(cat "$work/body")" ;;
  esac
done <<'ROWS'
"404"|get_server_time|1|/server/api/agent/qav/server_info|404
"close,on=get_server_time,times=1"|get_server_time|1|/server/api/agent/qav/server_info|empty
|get_server_time|1|/server/api/agent/qav/server_info|200
"garbage,on=/api/agent/qav/server_info"|get_server_time|1|/server/api/agent/qav/server_info|garbage
"hang"|get_server_time|1|/server/api/agent/qav/server_info|timeout
"slow:50","error-code:MUV-99999,on=/server/api/agent/qav/server_info"|get_server_time|2|/server/api/agent/qav/server_info|{"error_code":"MUV-99999","revision":2,"response":[{"server_time":
"503,on=set_service","revision:set_pccheck_time=3"|get_action_revision|1|/server/api/agent/qav/server_info|{"action":"set_pccheck_time","revision":"3"}
"404,on=set_service"|set_pccheck_time|3|/server/api/agent/krt/check/update|200
"404,on=set_service"|set_pccheck_time|4|/server/api/agent/krt/check/update|400
ROWS
# A table fault limited to one use: the action is left out once.
admin '{"faults":["no-action:set_service,times=1"]}' /admin/fault
for want in absent present; do
  call POST /server/api/agent/qav/server_info \
    '{"request":{"action":"get_action_revision","data":[],"params":[],"revision":1}}'
  got=absent
  if grep -qF '"action":"set_service"' "$work/body"; then got=present; fi
  [ "$got" = "$want" ] || fail "no-action:set_service,times=1: set_service $got, not $want"
done
# A limited fault ends after its uses; one for another action leaves this one alone.
admin '{"faults":["503:7,times=1","404,on=set_service"]}' /admin/fault
call POST /server/api/agent/qav/server_info "$(envelope get_server_time 1 '[]' '[]')"
[ "$status" = 503 ] || fail "the limited 503 was not played ($status)"
grep -qi '^retry-after: 7' "$work/headers" || fail "the limited 503 advised no retry after 7 seconds"
call POST /server/api/agent/qav/server_info "$(envelope get_server_time 1 '[]' '[]')"
[ "$status" = 200 ] || fail "a used-up fault was played again ($status)"
# An error-code fault keeps nothing of what the request reported.
admin '{"faults":["error-code:MUV-50001"]}' /admin/fault
call POST /server/api/agent/krt/survey "$confirm"
body_has '"error_code":"MUV-50001"'
"$sim" results >"$out" || fail "results failed"
[ "$(section shown_reports | grep -c '"survey_id"')" -eq 2 ] || fail "an error-code answer kept a display"
admin '' /admin/reset
"$sim" results >"$out" || fail "results after reset failed"
for name in shown_reports results rejected_requests requests; do
  [ "$(section "$name" | wc -l)" -eq 1 ] || fail "reset left $name"
done
call POST /server/api/agent/krt/check/update "$(envelope set_pccheck_time 3 '[]' '[]')"
[ "$status" = 400 ] || fail "after reset the server still takes the revision a fault gave"

# SIGTERM ends serve while it holds a request back.
admin '{"faults":["hang"]}' /admin/fault
curl -sS --max-time 30 -o /dev/null -H "Authorization: $good_auth" \
  -H "X-Tarvik-Security-Library: onzfhxl1" -H "Content-Type: $patch_type" \
  --data-binary "$(envelope get_server_time 1 '[]' '[]')" "$base/server/api/agent/qav/server_info" \
  2>/dev/null &
hung=$!
for _ in $(seq 100); do
  grep -qF 'holding back POST' "$work/sim.err" && break
  sleep 0.1
done
grep -qF 'holding back POST' "$work/sim.err" || fail "the request to hold back did not arrive"
stop_sim
wait "$hung" && fail "the held request was answered"

# A fault given on the command line: 503 with the advised retry.
start_sim --port 0 --node-id 4242 --fault 503:2
call POST /server/api/agent/qav/server_info \
  '{"request":{"action":"get_action_revision","data":[],"params":[],"revision":1}}'
[ "$status" = 503 ] || fail "--fault 503:2 answered $status"
grep -qi '^retry-after: 2' "$work/headers" || fail "--fault 503:2 advised no retry after 2 seconds"
stop_sim

echo "agent-sim test passed"
