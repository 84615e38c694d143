#!/usr/bin/env bash
# The survey viewer end to end on this machine: installs what is missing, builds, lays out an
# agent install in a temporary folder (registry, machine key, the viewer, its converter and
# language tables), starts agent-sim as the agent and its management server, publishes sample
# surveys and starts `quorell -cmd:show_agent` for them, as the agent's service does.
#
#   bash scripts/demo.sh [--no-install] [--no-build] [--headless] [--keep]
#     --no-install  skip the package step
#     --no-build    use the build that is there (build/)
#     --headless    answer through the pages on a private display even when there is a display
#     --keep        keep the temporary install (its path is printed)
#
# With a display the surveys open as real windows for you to answer. Without one (or with
# --headless) the demo runs them on a private Xvfb display, answers them through their pages
# with the keyboard, saves a screenshot of every step into build/demo-screenshots/ and prints
# where they are. Either way it prints what agent-sim received, and leaves nothing running.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(pwd)

install=1
build=1
headless=0
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --no-install) install=0 ;;
    --no-build) build=0 ;;
    --headless) headless=1 ;;
    --keep) keep=1 ;;
    *) echo "usage: $0 [--no-install] [--no-build] [--headless] [--keep]" >&2; exit 2 ;;
  esac
  shift
done
[ -n "${DISPLAY:-}" ] || headless=1

if [ "$install" -eq 1 ]; then bash scripts/install-deps.sh; fi
if [ "$build" -eq 1 ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/quorell-demo-XXXXXX")
pids=()
cleanup() {
  local status=$?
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
ko=$(agent_root_publish "$root" samples/surveys/ko-privacy-protection.xml "-1 day" "+20 days")
en=$(agent_root_publish "$root" samples/surveys/en-security-awareness.xml "-2 days" "+12 minutes")
ja=$(agent_root_publish "$root" samples/surveys/ja-password-policy-retake.xml "-1 day" \
  "+60 days")
echo "published: $ko (Korean), $en (English, ends in 12 minutes), $ja (Japanese, retakes)"
"$QUORELL_STORE" list 2>/dev/null

# The screenshots outlive the temporary install.
shots=$source/build/demo-screenshots
if [ "$headless" -eq 0 ]; then
  echo "starting quorell -cmd:show_agent as the agent does: answer the surveys in their windows"
  "$AGENT_SIM" launch -- -cmd:show_agent "-svyid:$ko|$en|$ja"
else
  rm -rf "$shots"
  mkdir -p "$shots"
  # Message boxes in English, whatever this machine's language.
  export LANGUAGE=en_US LC_ALL=C.UTF-8
  agent_root_start_display "$root"
  pids+=("${DISPLAY_PIDS[@]}")
  echo "starting quorell -cmd:show_agent on the private display $DISPLAY, as the agent does"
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
  answer_survey "パスワード管理ルール 理解度チェック" "$shots/3-ja" submit 0 2 1 2 2
  # The Japanese survey allows retakes: Retake shows it again at once; the second time, Done.
  answer_message "$shots/3-ja-result" Return
  # The retake's page holds the answers just sent; only the wrong second one is changed (from the
  # first example down to the third).
  answer_survey "パスワード管理ルール 理解度チェック" "$shots/4-ja-retake" submit 0 1 3 1 1
  answer_message "$shots/4-ja-result" Tab Return
  wait "$quorell_pid" || true
  echo "screenshots: $shots"
  ls "$shots"
fi

echo "=== the store after the run"
"$QUORELL_STORE" list 2>/dev/null
echo "=== what agent-sim received"
"$AGENT_SIM" results --db "$root/agent-sim.db"
echo "=== the viewer's log: $root/opt/tarvik/krt-agent/log/quorell.log"
grep -E "Run UI Thread|Copy Answer File|Exit Survey Viewer|All Clear" \
  "$root/opt/tarvik/krt-agent/log/quorell.log" || true
