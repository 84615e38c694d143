# Functions that lay out an agent install in a folder and play the agent around the viewer, for
# the demo and the end-to-end tests. Source it; the agent_root_* functions take the folder (the
# platform root) first. The viewer is started only as the agent starts it: 'agent-sim launch'.
# What the functions make besides the layout (agent-sim's database and output, copies of
# published documents, the display's fifo) goes to $AGENT_WORK when it is set (a test against
# the installed package, whose platform root is /), else into the folder itself.

# agent_root_install ROOT BUILD_DIR: the layout of both packages under ROOT (the viewer, and
# agent-sim from its own install component) and a machine key; where the agent's group "tarvik"
# exists, with the owners and modes of a real machine (agent_root_modes). Sets
# QUORELL_PLATFORM_ROOT, QUORELL, QUORELL_STORE, AGENT_SIM.
agent_root_install() {
  local root=$1 build_dir=$2
  DESTDIR="$root" cmake --install "$build_dir" >/dev/null
  DESTDIR="$root" cmake --install "$build_dir" --component agent-sim >/dev/null
  # The agent's users pass through the root to reach the layout, as they pass through /.
  chmod 0755 "$root"
  export QUORELL_PLATFORM_ROOT=$root
  QUORELL=$(find "$root/opt" -type f -name quorell -perm -u+x | head -n 1)
  local bin
  bin=$(dirname "$QUORELL")
  QUORELL_STORE=$bin/quorell-store
  # The agent's stand-in lies outside the agent's program folder, as its own package puts it.
  AGENT_SIM=$root/usr/lib/quorell-agent-sim/agent-sim
  "$QUORELL_STORE" keygen >/dev/null
  agent_root_log_detail "$root"
  agent_root_modes "$root"
}

# agent_root_log_detail ROOT: turns on the viewer's detail lines, as an administrator does. The
# demo and the tests follow the viewer by them (a page loaded, a box shown).
agent_root_log_detail() {
  local registry=$1/etc/tarvik/registry/HKLM.ini
  if grep -q '^LogLevel=' "$registry"; then
    sed -i 's/^LogLevel=.*/LogLevel=1/' "$registry"
  else
    sed -i '/^InstallPath=/a LogLevel=1' "$registry"
  fi
}

# agent_root_modes ROOT: the owners and modes that the package and its tmpfiles entry give a real
# machine, where the group "tarvik" exists (nothing to do otherwise): the agent's folders
# root:tarvik 2770 with their files 0660, the machine key root:tarvik 0640, the run directory
# root:tarvik 0750 with its four folders root:tarvik 2770.
agent_root_modes() {
  local root=$1 install=$1/opt/tarvik/krt-agent run=$1/run/tarvik
  getent group tarvik >/dev/null || return 0
  mkdir -p "$install/config" "$install/log" "$install/data/survey/contents" \
    "$run/mutex" "$run/pipe" "$run/mailslot" "$run/window"
  chown -R root:tarvik "$install/config" "$install/log" "$install/data" "$run"
  find "$install/config" "$install/log" "$install/data" "$run" -type d -exec chmod 2770 {} +
  find "$install/config" "$install/log" "$install/data" -type f -exec chmod 0660 {} +
  chmod 00750 "$run"
  chown root:tarvik "$root/var/lib/tarvik/machine.key"
  chmod 0640 "$root/var/lib/tarvik/machine.key"
}

# agent_root_start_sim ROOT [ARGS...]: agent-sim serve in the background until it listens. Sets
# AGENT_SIM_PID and AGENT_SIM_PORT.
agent_root_start_sim() {
  local work=${AGENT_WORK:-$1}
  shift
  local out=$work/agent-sim.out
  "$AGENT_SIM" serve --db "$work/agent-sim.db" "$@" >"$out" 2>&1 &
  AGENT_SIM_PID=$!
  local i
  for i in $(seq 1 100); do
    if grep -qs "listening on" "$out"; then
      AGENT_SIM_PORT=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$out")
      return 0
    fi
    sleep 0.1
  done
  echo "agent-sim did not start:" >&2
  cat "$out" >&2
  return 1
}

# agent_root_publish ROOT SOURCE.xml START END: publishes a copy of a source document under a
# fresh survey id, its period moved to START .. END (date(1) offsets such as "-1 day" or
# "+12 minutes"). Prints the new id.
agent_root_publish() {
  local work=${AGENT_WORK:-$1} file=$2 start end id hash copy
  start=$(date -d "$3" '+%Y-%m-%d %H:%M:%S.000')
  end=$(date -d "$4" '+%Y-%m-%d %H:%M:%S.000')
  id=$(cat /proc/sys/kernel/random/uuid)
  hash=$(printf '%s' "$id" | md5sum | cut -c1-32)
  copy=$work/$(basename "$file" .xml)-$id.xml
  sed -e "s/survey_id=\"[^\"]*\"/survey_id=\"$id\"/" -e "s/hash=\"[^\"]*\"/hash=\"$hash\"/" \
    -e "s/<period start=\"[^\"]*\" end=\"[^\"]*\"/<period start=\"$start\" end=\"$end\"/" \
    "$file" >"$copy"
  "$QUORELL_STORE" publish "$copy" >/dev/null
  echo "$id"
}

# agent_root_start_display ROOT [XVFB_ARGS...]: a private Xvfb display with openbox. Sets DISPLAY
# and DISPLAY_PIDS.
agent_root_start_display() {
  local fifo=${AGENT_WORK:-$1}/display.fifo
  shift
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp "$@" 3>"$fifo" 2>/dev/null &
  DISPLAY_PIDS=($!)
  local number
  read -r number <"$fifo"
  export DISPLAY=:$number
  openbox >/dev/null 2>&1 &
  DISPLAY_PIDS+=($!)
  export GDK_BACKEND=x11 WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
  sleep 0.5
}

# wait_window TITLE [SECONDS]: the id of the visible window titled exactly TITLE.
wait_window() {
  local title=$1 seconds=${2:-30} i window
  for i in $(seq 1 $((seconds * 10))); do
    window=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)
    if [ -n "$window" ]; then
      echo "$window"
      return 0
    fi
    sleep 0.1
  done
  echo "no window \"$title\" within ${seconds}s" >&2
  return 1
}

# press WINDOW KEY...: focuses the window and presses the keys one after another.
press() {
  local window=$1
  shift
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
  local key
  for key in "$@"; do
    xdotool key "$key"
    sleep 0.15
  done
}

# The title of every message box (text 1603).
MESSAGE_TITLE="Tarvik Survey"

# answer_keys LINKS EXAMPLE...: the keys that answer a page from the top with the keyboard: Tab
# past its LINKS links, then for each question Tab into its answers and pick the EXAMPLE-th (a
# radio group checks the answer that the arrow keys move to). 0 leaves a question as it is. On a
# page that already holds an answer, Tab lands on it: EXAMPLE then counts from there (1 keeps it).
answer_keys() {
  local links=$1 example k
  shift
  for k in $(seq 1 "$links"); do echo Tab; done
  for example in "$@"; do
    echo Tab
    if [ "$example" -eq 1 ]; then echo space; fi
    for k in $(seq 2 "$example"); do echo Down; done
  done
}

# answer_survey TITLE SHOT ACTION LINKS EXAMPLE...: waits for the survey window titled TITLE,
# takes a screenshot SHOT.png, answers with the keyboard (see answer_keys), takes SHOT-answered.png
# and presses the page's button: ACTION "submit" or "save".
answer_survey() {
  local title=$1 shot=$2 action=$3 window
  shift 3
  window=$(wait_window "$title") || return 1
  wait_page_loaded "$title"
  import -window root "$shot.png"
  # shellcheck disable=SC2046
  press "$window" $(answer_keys "$@")
  import -window root "$shot-answered.png"
  if [ "$action" = submit ]; then press "$window" Tab Tab Return; else press "$window" Tab Return; fi
}

# wait_page_loaded TITLE: the viewer logs when a page has loaded; wait for one more such line.
wait_page_loaded() {
  local log=${QUORELL_PLATFORM_ROOT:-}/opt/tarvik/krt-agent/log/quorell.log i
  for i in $(seq 1 100); do
    if [ "$(grep -c 'page loaded in' "$log" 2>/dev/null)" -gt "${PAGES_SEEN:-0}" ]; then
      PAGES_SEEN=$(grep -c 'page loaded in' "$log")
      sleep 0.3
      return 0
    fi
    sleep 0.1
  done
  echo "no page loaded for \"$1\"" >&2
  return 1
}

# answer_message SHOT KEY...: waits for a message box, takes a screenshot and presses the keys.
answer_message() {
  local shot=$1 window
  shift
  window=$(wait_window "$MESSAGE_TITLE" 30) || return 1
  sleep 0.4
  import -window root "$shot.png"
  press "$window" "$@"
  # The box is gone before the next one is looked for.
  local i
  for i in $(seq 1 50); do
    xdotool search --onlyvisible --name "^${MESSAGE_TITLE}\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
}
