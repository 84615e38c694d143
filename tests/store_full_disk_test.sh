#!/usr/bin/env bash
# The check command on a full disk and on a read-only store: nothing is marked confirmed without
# its answer document, nothing is sent twice as a new result, and the command ends with a non-zero
# status and a line in the log that says why. Runs in a private mount namespace (a small tmpfs
# over the answer folder, a read-only bind over the store); skipped where none can be had.
#
#   store_full_disk_test.sh BUILD_DIR DRIVER
set -euo pipefail
build_dir=$1
driver=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${QUORELL_IN_NAMESPACE:-}" ]; then
  command -v sqlite3 >/dev/null || { echo "no sqlite3: skipped"; exit 77; }
  unshare -m --propagation private true 2>/dev/null || { echo "no mount namespace: skipped"; exit 77; }
  exec unshare -m --propagation private env QUORELL_IN_NAMESPACE=1 "$0" "$@"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/quorell-full-disk-XXXXXX")
pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  umount "$answers" 2>/dev/null || true
  umount "$contents" 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    echo "--- the log (last 30 lines):"
    tail -n 30 "$log" 2>/dev/null || true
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
agent_root_start_sim "$root" --pipes none
pids+=("$AGENT_SIM_PID")
export LANGUAGE=en_US LC_ALL=C.UTF-8
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
log=$root/opt/tarvik/krt-agent/log/quorell.log
contents=$root/opt/tarvik/krt-agent/data/survey/contents
answers=$contents/answer
sample=$source_dir/samples/surveys/en-security-awareness.xml
posted='1=Report+it+with+the+Report+Phishing+button+and+delete+it'

set_faults() {
  curl -sf -X POST "http://127.0.0.1:$AGENT_SIM_PORT/admin/fault" \
    -d "{\"faults\": [$1], \"append\": false}" >/dev/null
}
state_of() { "$driver" state 2>/dev/null | awk -v i="$1" '$1 == i { print $2, $3, $4 }'; }
results_of() {
  sqlite3 "$root/agent-sim.db" "SELECT count(*) FROM results WHERE survey_id = '$1'"
}
resends_of() {
  sqlite3 "$root/agent-sim.db" "SELECT count(*) FROM resends WHERE survey_id = '$1'"
}
# A survey submitted while the server was away: pending for the check command.
pending_survey() {
  local id status=0
  id=$(agent_root_publish "$root" "$sample" "-1 day" "+30 days")
  set_faults '"close,on=set_survey_data"'
  "$driver" submit "$id" "$posted" 2>/dev/null || status=$?
  set_faults ""
  [ "$status" -eq 3 ] || fail "the submit of $id ended with $status, not pending"
  echo "$id"
}
check_run() {
  local status=0
  "$QUORELL" -cmd:check_survey >/dev/null 2>&1 || status=$?
  echo "$status"
}

echo "=== a full disk: the answer document cannot be copied"
id=$(pending_survey)
mkdir -p "$answers"
mount -t tmpfs -o size=16k tmpfs "$answers"
head -c 65536 /dev/zero >"$answers/filler" 2>/dev/null || true
[ "$(check_run)" -ne 0 ] || fail "the check run on a full disk ended with 0"
grep -q 'CheckSurvey::CopyAnswerFile: Copy Answer File Error Code' "$log" ||
  fail "no line on the failed copy"
[ "$(state_of "$id")" = "1 temp -" ] || fail "not left pending: $(state_of "$id")"
[ "$(results_of "$id")" -eq 1 ] || fail "the server did not get the answers once"
[ "$(check_run)" -ne 0 ] || fail "the second check run on a full disk ended with 0"
[ "$(results_of "$id")" -eq 1 ] || fail "a resend became a second result"
umount "$answers"
[ "$(check_run)" -eq 0 ] || fail "the check run with room again failed"
# Confirmed as the survey window confirms: the answer document named, the temp save kept.
[ "$(state_of "$id")" = "2 temp answer" ] || fail "not confirmed with room again: $(state_of "$id")"
[ "$(results_of "$id")" -eq 1 ] || fail "confirming made a second result"
[ "$(resends_of "$id")" -eq 2 ] || fail "the resends did not carry the first data_uuid"

echo "=== a read-only store: nothing is sent that cannot be recorded"
id=$(pending_survey)
: >"$log"
mount --bind "$contents" "$contents"
mount -o remount,bind,ro "$contents"
[ "$(check_run)" -ne 0 ] || fail "the check run on a read-only store ended with 0"
grep -q "the answers of $id are not sent\|the data id of the answers of $id cannot be stored" \
  "$log" || fail "no line on the answers left unsent"
[ "$(results_of "$id")" -eq 0 ] || fail "sent although nothing could be recorded"
umount "$contents"
[ "$(check_run)" -eq 0 ] || fail "the check run on a writable store failed"
[ "$(state_of "$id")" = "2 temp answer" ] || fail "not confirmed: $(state_of "$id")"
[ "$(results_of "$id")" -eq 1 ] || fail "not sent once"
"$QUORELL_STORE" check >/dev/null || fail "the store does not check"
echo "PASS"
