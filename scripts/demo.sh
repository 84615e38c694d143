#!/usr/bin/env bash
# The survey viewer end to end on this machine: installs what is missing, builds the programs it
# runs, lays out an agent install in a temporary folder (registry, machine key, the viewer, its
# converter and language tables), starts agent-sim as the agent and its management server,
# publishes sample surveys and starts `quorell -cmd:show_agent` for them, as the agent's service
# does.
#
#   bash scripts/demo.sh [--no-install] [--no-build] [--headless] [--keep] [--verbose]
#     --no-install  skip the package step
#     --no-build    use the build that is there (build/)
#     --headless    answer through the pages on a private display even when there is a display
#     --keep        keep the temporary install (its path is printed)
#     --verbose     show the package and build output as it comes, the store before and after
#                   the run, everything agent-sim recorded (JSON) and the viewer's log lines
#
# With a display the surveys open as real windows for you to answer. Without one (or with
# --headless) the demo runs them on a private Xvfb display, answers them through their pages
# with the keyboard and saves a screenshot of every step into build/demo-screenshots/. Either
# way it ends with a short account of each survey: what was answered, the score, and what
# agent-sim received; and it leaves nothing running. The package and build steps write their
# output to build/demo-install.log and build/demo-build.log, and show its end when they fail.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(pwd)

usage="usage: $0 [--no-install] [--no-build] [--headless] [--keep] [--verbose]"
install=1
build=1
headless=0
keep=0
verbose=0
while [ $# -gt 0 ]; do
  case "$1" in
    --no-install) install=0 ;;
    --no-build) build=0 ;;
    --headless) headless=1 ;;
    --keep) keep=1 ;;
    --verbose) verbose=1 ;;
    -h | --help) echo "$usage"; exit 0 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
[ -n "${DISPLAY:-}" ] || headless=1

# "1m05s" or "40s".
duration() {
  local seconds=$1
  if [ "$seconds" -ge 60 ]; then
    printf '%dm%02ds' $((seconds / 60)) $((seconds % 60))
  else
    printf '%ds' "$seconds"
  fi
}

# step LOG TITLE COMMAND...: runs COMMAND with its output in LOG (on the terminal too with
# --verbose) and says how long it took; when it fails, prints the end of LOG and stops the demo.
step() {
  local log=$1 title=$2 started=$SECONDS
  shift 2
  mkdir -p "$(dirname "$log")"
  if [ "$verbose" -eq 1 ]; then
    echo "$title"
    if "$@" 2>&1 | tee "$log"; then
      echo "$title: done in $(duration $((SECONDS - started)))"
      return 0
    fi
  else
    printf '%s ... ' "$title"
    if "$@" >"$log" 2>&1; then
      echo "done in $(duration $((SECONDS - started))) (output in ${log#"$source"/})"
      return 0
    fi
    echo "failed"
    echo "the last lines of $log, without the build's progress lines:"
    grep -v -E '^\[[0-9]+/[0-9]+\] ' "$log" | tail -n 40 | sed 's/^/  /'
  fi
  return 1
}

# The programs that `cmake --install` lays out (with the component agent-sim), and nothing more:
# the tests and benchmarks are most of a full build, and the demo runs none of them. The language
# tables and images are installed from the source tree.
programs=(quorell quorellcontentsconverter quorell-store agent-sim krtsvc krtui krttray)
build_programs() {
  cmake --preset default && cmake --build --preset default --target "${programs[@]}"
}

if [ "$install" -eq 1 ]; then
  step "$source/build/demo-install.log" "installing the packages" bash scripts/install-deps.sh
fi
if [ "$build" -eq 1 ]; then
  step "$source/build/demo-build.log" "building ${programs[*]}" build_programs
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/quorell-demo-XXXXXX")
viewer_log=$root/opt/tarvik/krt-agent/log/quorell.log
pids=()
cleanup() {
  local status=$?
  # The viewer's log as it was when the demo stopped, before its shutdown adds to it.
  if [ "$status" -ne 0 ] && [ -s "$viewer_log" ]; then
    echo "the demo stopped (status $status); the last lines of the viewer's log:" >&2
    tail -n 15 "$viewer_log" | sed 's/^/  /' >&2
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "$keep" -eq 1 ]; then echo "the install stays in $root"; else rm -rf "$root"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# shellcheck source=scripts/agent-root.sh
source scripts/agent-root.sh
agent_root_install "$root" build
agent_root_start_sim "$root"
pids+=("$AGENT_SIM_PID")

# Sample surveys: the Korean one ends first, the English one in twelve minutes (nearly over),
# the Japanese one allows retakes and ends in two months.
ko_file=samples/surveys/ko-privacy-protection.xml
en_file=samples/surveys/en-security-awareness.xml
ja_file=samples/surveys/ja-password-policy-retake.xml
ko=$(agent_root_publish "$root" "$ko_file" "-1 day" "+20 days")
en=$(agent_root_publish "$root" "$en_file" "-2 days" "+12 minutes")
ja=$(agent_root_publish "$root" "$ja_file" "-1 day" "+60 days")
if [ "$keep" -eq 1 ]; then fate="kept"; else fate="removed at the end"; fi
echo "an agent install in $root ($fate), agent-sim on 127.0.0.1:$AGENT_SIM_PORT"
echo "published three sample surveys: Korean, English (ends in 12 minutes), Japanese (retakes)"
if [ "$verbose" -eq 1 ]; then
  echo "=== the store before the viewer ran (the viewer indexes a survey when asked to show it)"
  "$QUORELL_STORE" list 2>/dev/null
fi

# The screenshots outlive the temporary install.
shots=$source/build/demo-screenshots
viewer_status=0
if [ "$headless" -eq 0 ]; then
  echo "starting quorell -cmd:show_agent as the agent does: answer the surveys in their windows"
  "$AGENT_SIM" launch -- -cmd:show_agent "-svyid:$ko|$en|$ja" || viewer_status=$?
else
  rm -rf "$shots"
  mkdir -p "$shots"
  # Message boxes in English, whatever this machine's language.
  export LANGUAGE=en_US LC_ALL=C.UTF-8
  agent_root_start_display "$root"
  pids+=("${DISPLAY_PIDS[@]}")
  echo "starting quorell -cmd:show_agent on the private display $DISPLAY, as the agent does;"
  echo "answering each survey with the keyboard, a screenshot at every step"
  "$AGENT_SIM" launch -- -cmd:show_agent "-svyid:$ko|$en|$ja" &
  quorell_pid=$!
  pids+=("$quorell_pid")
  # The English survey ends first, then the Korean one, then the Japanese one. Each gets
  # mostly right answers; a message box with the score follows, then the offer of the next one.
  answer_survey "Annual Security Awareness Check 2027" "$shots/1-en" submit 2 2 3 1 2 2
  answer_message "$shots/1-en-result" Return
  answer_message "$shots/1-next" Return
  answer_survey "2027년 개인정보 보호 수칙 점검" "$shots/2-ko" submit 0 2 3 1 2
  answer_message "$shots/2-ko-result" Return
  answer_message "$shots/2-next" Return
  answer_survey "パスワード管理ルール理解度チェック" "$shots/3-ja" submit 0 2 1 2 2
  # The Japanese survey allows retakes: Retake shows it again at once; the second time, Done.
  answer_message "$shots/3-ja-result" Return
  # The retake's page holds the answers just sent; only the wrong second one is changed (from the
  # first example down to the third).
  answer_survey "パスワード管理ルール理解度チェック" "$shots/4-ja-retake" submit 0 1 3 1 1
  answer_message "$shots/4-ja-result" Tab Return
  wait "$quorell_pid" || viewer_status=$?
fi
echo "the viewer has closed (exit status $viewer_status)"

results=$root/agent-sim-results.json
"$AGENT_SIM" results --db "$root/agent-sim.db" >"$results"
store_list=$root/store-list.txt
if ! "$QUORELL_STORE" list >"$store_list" 2>"$root/store-list.err"; then
  echo "quorell-store list failed:"
  tail -n 5 "$root/store-list.err" | sed 's/^/  /'
fi
if [ "$verbose" -eq 1 ]; then
  echo "=== the store after the run"
  cat "$store_list"
  echo "=== what agent-sim received"
  cat "$results"
  echo "=== the viewer's log: $viewer_log"
  grep -E "Run UI Thread|Copy Answer File|Exit Survey Viewer|All Clear" "$viewer_log" || true
fi

# right_answers SOURCE.xml: the right example of each question, in order ("2 3 1").
right_answers() {
  awk '/<question_item/ { q++ }
       /right="1"/ { match($0, /no="[0-9]+"/); r[q] = substr($0, RSTART + 4, RLENGTH - 5) }
       END { for (i = 1; i <= q; i++) printf "%s%s", (i > 1 ? " " : ""), (i in r ? r[i] : "-")
             print "" }' "$1"
}

# count N ONE MANY: "no MANY", "the ONE" or "N MANY".
count() {
  case "$1" in
    0) echo "no $3" ;;
    1) echo "the $2" ;;
    *) echo "$1 $3" ;;
  esac
}

# summary LANGUAGE SOURCE.xml ID NOTE SHOT...: what was answered in the survey, its score, what
# agent-sim received, the store's status of it and its screenshots (SHOT: file name patterns).
summary() {
  local language=$1 file=$2 id=$3 note=$4 title right point answers takes=0 shown status
  shift 4
  title=$(sed -n 's:.*<title>\(.*\)</title>.*:\1:p' "$file" | head -n 1)
  right=$(right_answers "$file")
  echo
  echo "$language: $title ($note)"
  while read -r point answers; do
    takes=$((takes + 1))
    if [ "$takes" -eq 1 ]; then
      echo "  answers to questions 1-$(wc -w <<<"$right"): $answers (right: $right), score $point"
    else
      echo "  retake: $answers, score $point"
    fi
  done < <(jq -r --arg id "$id" '.results[] | select(.survey_id == $id)
      | "\(.point) \([.items | sort_by(.item_id)[] | .response | tostring] | join(" "))"' \
      "$results")
  [ "$takes" -gt 0 ] || echo "  not answered"
  shown=$(jq --arg id "$id" '[.shown_reports[] | select(.survey_id == $id)] | length' "$results")
  # The store's status and server status, "confirmed" and "3 reported" (without the number).
  status=$(awk -F '  +' -v id="$id" '$1 == id { sub(/^[0-9]+ /, "", $3); print $2 ", " $3 }' \
    "$store_list")
  echo "  agent-sim received $(count "$shown" "shown report" "shown reports")" \
    "and $(count "$takes" result results); in the store: ${status:-not listed}"
  if [ -d "$shots" ] && [ "$headless" -eq 1 ]; then
    local pattern names=()
    for pattern in "$@"; do
      # shellcheck disable=SC2207,SC2086 # the pattern is a glob
      names+=($(cd "$shots" && ls -tr $pattern 2>/dev/null))
    done
    [ "${#names[@]}" -eq 0 ] || echo "  screenshots: ${names[*]}"
  fi
}

summary English "$en_file" "$en" "ends in 12 minutes" "1-*.png"
summary Korean "$ko_file" "$ko" "ends in 20 days" "2-*.png"
summary Japanese "$ja_file" "$ja" "retakes allowed, ends in 60 days" "3-*.png" "4-*.png"
if [ "$headless" -eq 1 ]; then
  echo
  echo "screenshots of every step: $shots/ ($(find "$shots" -name '*.png' | wc -l) files)"
fi

if [ "$keep" -eq 1 ]; then
  echo "the viewer's log: $viewer_log; everything agent-sim received: $results"
fi
