#!/usr/bin/env bash
# The store as the agent runs it: several processes at once on one install, then the same mix
# killed at random moments.
#
# Part 1, for SECONDS: viewers that index new surveys, save answers for later and submit them
# (quorell_store_driver, the viewer's own code without a display), publishers, and check runs
# (quorell -cmd:check_survey), against agent-sim answering results slowly. Part 2: KILLS times,
# one of those operations started and killed with SIGKILL after a random moment.
# After each part a clean check run, then: every indexed survey is in the index, every saved
# answer is named there, every submission is confirmed with its answer document (or, killed
# before its status was stored, not sent at all), agent-sim holds exactly one result per
# submission, and quorell-store check passes.
#
#   store_concurrency_test.sh BUILD_DIR DRIVER [SECONDS] [KILLS]
set -euo pipefail
build_dir=$1
driver=$2
seconds=${3:-30}
kills=${4:-300}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
command -v sqlite3 >/dev/null || { echo "no sqlite3: skipped"; exit 77; }

root=$(mktemp -d "${TMPDIR:-/tmp}/quorell-store-concurrency-XXXXXX")
pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "$status" -ne 0 ]; then
    echo "--- the log (last 40 lines):"
    tail -n 40 "$root/opt/tarvik/krt-agent/log/quorell.log" 2>/dev/null || true
    echo "--- the install stays in $root"
  else
    rm -rf "$root"
  fi
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# shellcheck source=scripts/agent-root.sh
source "$source_dir/scripts/agent-root.sh"
agent_root_install "$root" "$build_dir"
agent_root_start_sim "$root" --pipes none --fault "slow:1500,on=set_survey_data"
pids+=("$AGENT_SIM_PID")
export LANGUAGE=en_US LC_ALL=C.UTF-8
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

sample=$source_dir/samples/surveys/en-security-awareness.xml
# The right answer to the sample's first question, as the page posts it.
posted='1=Report+it+with+the+Report+Phishing+button+and+delete+it'
work=$root/work
sources=$root/opt/tarvik/krt-agent/data/survey/contents/source
mkdir -p "$work"

set_faults() {
  curl -sf -X POST "http://127.0.0.1:$AGENT_SIM_PORT/admin/fault" \
    -d "{\"faults\": [$1], \"append\": false}" >/dev/null
}

# A fresh survey in the store. A writer that waits more than a second for the store mutex gives
# up (as the agent's writers do), which a loaded machine sees now and then: tried again.
publish() {
  local try id
  for try in 1 2 3 4 5; do
    id=$(agent_root_publish "$root" "$sample" "-1 day" "+30 days" 2>/dev/null) || true
    if [ -n "$id" ] && [ -f "$sources/$id.dat" ]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

# One operation of kind $1 on a fresh survey; appends "kind id status" to $work/done when it
# ends, after "kind id" to $work/started when it has its survey.
operation() {
  local kind=$1 id status=0
  if [ "$kind" = check ]; then
    "$QUORELL" -cmd:check_survey >/dev/null 2>&1 || status=$?
    echo "check - $status" >>"$work/done"
    return 0
  fi
  id=$(publish) || fail "no survey could be published"
  echo "$kind $id" >>"$work/started"
  case $kind in
    index) "$driver" index "$id" 2>/dev/null || status=$? ;;
    save) "$driver" save "$id" "$posted" 2>/dev/null || status=$? ;;
    submit) "$driver" submit "$id" "$posted" 2>/dev/null || status=$? ;;
  esac
  echo "$kind $id $status" >>"$work/done"
}

worker() {
  local kind=$1 deadline=$2
  while [ "$(date +%s)" -lt "$deadline" ]; do operation "$kind"; done
}

# The index: "id status temp answer" per survey (see the driver).
index_state() { "$driver" state 2>/dev/null; }

results_of() {
  sqlite3 "$root/agent-sim.db" "SELECT count(*) FROM results WHERE survey_id = '$1'"
}

# Checks the store against what the operations of $work/started and $work/done did.
verify() {
  local part=$1 lost_records=0 lost_status=0 duplicates=0 unsent=0 kind id status state results
  # Every writer has ended by now, so a leftover of a write in answer/ is a dead writer's however
  # young it is. The viewer leaves such a leftover alone for a minute (another process may still
  # be copying an answer document there); aged past that, the clean run removes it as it would a
  # minute later.
  find "$(dirname "$sources")/answer" -name '*.tmp*' -exec touch -d '2 minutes ago' {} + \
    2>/dev/null || true
  "$QUORELL" -cmd:check_survey >/dev/null 2>&1 || fail "$part: the clean check run failed"
  index_state >"$work/index"
  while read -r kind id; do
    status=$(awk -v k="$kind" -v i="$id" '$1 == k && $2 == i { print $3 }' "$work/done")
    state=$(awk -v i="$id" '$1 == i { print $2, $3, $4 }' "$work/index")
    results=$(results_of "$id")
    case $kind in
      index | save)
        if [ "$status" = 0 ] && [ -z "$state" ]; then
          echo "lost: $kind $id"
          lost_records=$((lost_records + 1))
        elif [ "$kind" = save ] && [ "$status" = 0 ] && [[ "$state" != "0 temp"* ]]; then
          echo "lost save: $id ($state)"
          lost_status=$((lost_status + 1))
        fi
        ;;
      submit)
        if [ "$results" -gt 1 ]; then
          echo "duplicate: $id ($results results)"
          duplicates=$((duplicates + 1))
        fi
        if [ "$status" = 0 ] || [ "$status" = 3 ] || [ "$results" -ge 1 ]; then
          # Stored as submitted (or sent): confirmed by now, with its answer document.
          if [ -z "$state" ]; then
            echo "lost: submit $id"
            lost_records=$((lost_records + 1))
          elif [[ "$state" != "2 "*answer ]] || [ "$results" -ne 1 ]; then
            echo "lost status: submit $id ($state, $results results)"
            lost_status=$((lost_status + 1))
          fi
        elif [[ "$state" == 2* ]]; then
          echo "confirmed without a result: $id"
          lost_status=$((lost_status + 1))
        else
          unsent=$((unsent + 1))  # killed before its submission was stored
        fi
        ;;
    esac
  done <"$work/started"
  local sends resends
  sends=$(awk '$1 == "submit"' "$work/started" | wc -l)
  resends=$(sqlite3 "$root/agent-sim.db" "SELECT count(*) FROM resends")
  echo "$part: $(wc -l <"$work/started") surveys, $sends submissions ($unsent killed before" \
    "they were stored), $(awk '$1 == "check"' "$work/done" | wc -l) check runs;" \
    "lost records $lost_records, lost status changes $lost_status, duplicate results" \
    "$duplicates, resends $resends"
  "$QUORELL_STORE" check >"$work/check" 2>&1 || { cat "$work/check"; fail "$part: check failed"; }
  [ "$lost_records" -eq 0 ] && [ "$lost_status" -eq 0 ] && [ "$duplicates" -eq 0 ] ||
    fail "$part: the store lost or repeated work"
}

echo "=== part 1: viewers, publishers and check runs at once for ${seconds}s"
: >"$work/started"
: >"$work/done"
deadline=$(($(date +%s) + seconds))
workers=()
for kind in index index save submit submit check check; do
  worker "$kind" "$deadline" &
  workers+=($!)
done
pids+=("${workers[@]}")
for pid in "${workers[@]}"; do wait "$pid"; done
set_faults ""
verify "part 1"

echo "=== part 2: $kills operations killed at random moments"
set_faults '"slow:300,on=set_survey_data"'
: >"$work/started"
: >"$work/done"
kinds=(submit check index save submit check)
for n in $(seq 1 "$kills"); do
  kind=${kinds[$((n % ${#kinds[@]}))]}
  if [ "$kind" = check ]; then
    "$QUORELL" -cmd:check_survey >/dev/null 2>&1 &
  else
    id=$(publish) || fail "no survey could be published"
    echo "$kind $id" >>"$work/started"
    case $kind in
      index) "$driver" index "$id" 2>/dev/null & ;;
      save) "$driver" save "$id" "$posted" 2>/dev/null & ;;
      submit) "$driver" submit "$id" "$posted" 2>/dev/null & ;;
    esac
  fi
  pid=$!
  # A submit is killed anywhere from its start to the end of its slow send; the others within
  # their first 0.4 s.
  if [ "$kind" = submit ]; then delay=$((RANDOM % 1150)); else delay=$((RANDOM % 400)); fi
  sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
  kill -9 "$pid" 2>/dev/null || true
  status=killed
  wait "$pid" 2>/dev/null && status=0 || { s=$?; [ "$s" -ne 137 ] && status=$s; }
  [ "$kind" = check ] || echo "$kind $id $status" >>"$work/done"
  [ "$kind" = check ] && echo "check - $status" >>"$work/done"
done
set_faults ""
echo "kills: $(grep -c ' killed$' "$work/done") of $kills operations were killed before they ended"
verify "part 2"
echo "PASS"
