#!/usr/bin/env bash
# Runs the window tests on a private X display: Xvfb with the openbox window manager (keep-above,
# focus and the window manager's close need one), then the test binary with its arguments.
# Screenshots go to $QUORELL_GUI_SHOTS (default: gui-shots beside the binary).
#   gui_test.sh TEST_BINARY [GTEST ARGS...]
set -euo pipefail
binary=$1
shift
export QUORELL_GUI_SHOTS=${QUORELL_GUI_SHOTS:-$(dirname "$binary")/gui-shots}
mkdir -p "$QUORELL_GUI_SHOTS"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorell-gui-XXXXXX")
xvfb_pid=""
wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the descriptor it is given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
# Smaller and faster web processes on a virtual display.
export WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
# GTK, fontconfig and WebKit keep allocations for the life of the process on purpose.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
${QUORELL_GUI_WRAPPER:-} "$binary" "$@"
