# What the end-to-end tests share: waiting for the viewer's processes and log lines, and reading
# what the store, the history database and agent-sim hold. Source it after scripts/agent-root.sh;
# it reads $root (the platform root), $AGENT_WORK (where agent-sim keeps its database, when set),
# $log (the viewer's log), $history_db, and calls `fail`.

# wait_exit PID [SECONDS]: the process's exit status; fails the test when it does not end.
wait_exit() {
  local pid=$1 seconds=${2:-30} i
  for i in $(seq 1 $((seconds * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" 2>/dev/null
      return $?
    fi
    sleep 0.1
  done
  fail "process $pid did not end within ${seconds}s"
}

# count_log PATTERN: how many log lines match PATTERN (grep -E).
count_log() { grep -cE "$1" "$log" 2>/dev/null || true; }

# wait_log PATTERN [SECONDS] [COUNT]: at least COUNT (1) log lines match PATTERN (grep -E).
wait_log() {
  local pattern=$1 seconds=${2:-30} count=${3:-1} i
  for i in $(seq 1 $((seconds * 10))); do
    [ "$(count_log "$pattern")" -ge "$count" ] && return 0
    sleep 0.1
  done
  return 1
}

# results_for ID: the number of results agent-sim received for a survey.
results_for() {
  "$AGENT_SIM" results --db "${AGENT_WORK:-$root}/agent-sim.db" |
    awk '/^  "results": \[/ { on = 1 } /^  "rejected_requests"/ { on = 0 } on' | tr -d ' \n' |
    grep -o "\"survey_id\":\"$1\",\"point\"" | wc -l
}

# shown_for ID: the number of "shown" reports agent-sim received for a survey.
shown_for() {
  sqlite3 "${AGENT_WORK:-$root}/agent-sim.db" "SELECT count(*) FROM shown_reports WHERE survey_id='$1'"
}

# status_of ID: the store's status word of a survey ("" when it is not in the index).
status_of() {
  "$QUORELL_STORE" list 2>/dev/null | awk -v id="$1" '$1 == id { print $2 }'
}

# history_of ID: status|server_status of a survey's history row.
history_of() {
  sqlite3 "$history_db" "SELECT status || '|' || server_status FROM svy_report_hist WHERE uuid='$1'"
}
