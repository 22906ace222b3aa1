# Helpers shared by the install tests; sourced, not run.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A private folder per run, so parallel runs of the suite never meet.
WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnello-install.XXXXXX")
XVFB_PID=
GUI_PID=
XEV_PID=
cleanup() {
  [ -n "$GUI_PID" ] && kill -9 "$GUI_PID" 2>/dev/null
  [ -n "$XEV_PID" ] && kill "$XEV_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -rf "$WORK"
  return 0
}
trap cleanup EXIT

# Installs the build into a staging prefix and prints the prefix.
stage_install() {
  local build=$1 prefix=$WORK/prefix
  cmake --install "$build" --prefix "$prefix" >"$WORK/install.log" || {
    cat "$WORK/install.log" >&2
    fail "cmake --install failed"
  }
  echo "$prefix"
}

# Starts a private X server; -displayfd lets it choose a free display, so
# parallel tests never race for one.
start_xvfb() {
  local file=$WORK/display
  : >"$file"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset 3>"$file" >/dev/null 2>&1 &
  XVFB_PID=$!
  local i
  for i in $(seq 300); do
    [ "$(wc -l <"$file")" -ge 1 ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || fail "Xvfb ended before reporting a display"
    sleep 0.1
  done
  [ "$(wc -l <"$file")" -ge 1 ] || fail "Xvfb did not report a display"
  export DISPLAY=":$(head -n1 "$file")"
}

# The value of KEY in a desktop entry's main group.
desktop_key() {
  sed -n "s/^$2=//p" "$1" | head -n1
}

# Prints the first visible window of class CLASS, waiting up to a minute.
# Polls rather than using "search --sync": xdotool dies with BadWindow when
# a window it walks vanishes meanwhile, as Tk's start-up windows can.
wait_for_window() {
  local class=$1 i window
  for i in $(seq 300); do
    window=$(xdotool search --onlyvisible --class "$class" 2>/dev/null | head -n1) || true
    [ -n "$window" ] && { echo "$window"; return 0; }
    sleep 0.2
  done
  return 0
}

# Starts PROGRAM from the folder CWD, waits for its window, checks it and
# clicks "Exit"; the program must end with status 0 and print nothing on
# standard error. WM_CLASS must name the class the desktop entry DESKTOP gives.
check_gui_run() {
  local program=$1 cwd=$2 desktop=$3
  local wm_class
  wm_class=$(desktop_key "$desktop" StartupWMClass)
  [ -n "$wm_class" ] || fail "$desktop has no StartupWMClass"

  watch_maps
  (cd "$cwd" && exec "$program") >"$WORK/gui.out" 2>"$WORK/gui.err" &
  GUI_PID=$!
  local window
  window=$(wait_for_window "^$wm_class\$")
  if [ -z "$window" ]; then
    cat "$WORK/gui.err" >&2
    fail "no window of class $wm_class from $program"
  fi

  local props geometry
  props=$(xprop -id "$window" WM_CLASS)
  [ "$props" = "WM_CLASS(STRING) = \"varnello\", \"$wm_class\"" ] || fail "unexpected $props"
  geometry=$(xwininfo -id "$window" | sed -n 's/^ *-geometry //p')
  [ "$geometry" = "915x512+0+0" ] || fail "window geometry is $geometry, not 915x512+0+0"

  # "Exit" sits at the bottom of the side menu; the click is repeated in
  # case the first one comes before the menu's bindings are live.
  local i
  for i in $(seq 20); do
    kill -0 "$GUI_PID" 2>/dev/null || break
    xdotool mousemove 60 495 click 1
    sleep 0.5
  done
  local status=0
  if kill -0 "$GUI_PID" 2>/dev/null; then
    fail "$program did not end after clicking Exit"
  fi
  wait "$GUI_PID" || status=$?
  GUI_PID=
  # The record sees a window that does show, so its silence on a failed
  # start means something.
  stop_watching_maps
  [ "$MAPPED" -ge 1 ] || fail "no window of $program was seen mapped"
  [ "$status" -eq 0 ] || fail "$program ended with status $status: $(cat "$WORK/gui.err")"
  [ ! -s "$WORK/gui.err" ] || fail "$program wrote on standard error: $(cat "$WORK/gui.err")"
}

# Records every window mapped on the screen from now on: with no window
# manager, a program's windows are children of the root. A property set on
# the root marks in the record where watching began and where it ended.
MAPS=$WORK/maps.log
watch_maps() {
  : >"$MAPS"
  xev -root -event substructure -event property >"$MAPS" 2>&1 &
  XEV_PID=$!
  mark_maps 1
}
mark_maps() {
  local count=$1 i
  for i in $(seq 100); do
    xprop -root -f VARNELLO_WATCH 8s -set VARNELLO_WATCH "$count"
    [ "$(grep -c '^PropertyNotify' "$MAPS")" -ge "$count" ] && return 0
    sleep 0.1
  done
  fail "xev does not report events on the root window"
}
# Ends the record; MAPPED is how many windows were mapped meanwhile.
stop_watching_maps() {
  mark_maps $(($(grep -c '^PropertyNotify' "$MAPS") + 1))
  kill "$XEV_PID" 2>/dev/null || true
  wait "$XEV_PID" 2>/dev/null || true
  XEV_PID=
  MAPPED=$(grep -c '^MapNotify' "$MAPS" || true)
}

# Runs PROGRAM from CWD expecting start-up to fail: status 1, a report on
# standard error, and no window, not even for a moment.
check_gui_refuses() {
  local program=$1 cwd=$2
  local status=0
  watch_maps
  (cd "$cwd" && exec timeout 60 "$program") >"$WORK/gui.out" 2>"$WORK/gui.err" || status=$?
  stop_watching_maps
  [ "$status" -eq 1 ] || fail "$program ended with status $status, expected 1"
  [ -s "$WORK/gui.err" ] || fail "$program failed without a report on standard error"
  [ "$MAPPED" -eq 0 ] || fail "$program showed $MAPPED window(s) before it failed: $(cat "$WORK/gui.err")"
  if xdotool search --class Varnello >/dev/null 2>&1; then fail "a window is left after a failed start"; fi
}
