#!/usr/bin/env bash
# The staged program starts from another working directory through its
# bin/ link, finds its artwork, shows its window and exits on "Exit"; with a
# piece of artwork missing it refuses to start.
# Usage: gui_test.sh BUILD_DIR
source "$(dirname "$0")/lib.sh"
prefix=$(stage_install "$1")
elsewhere=$WORK/elsewhere
mkdir -p "$elsewhere"
start_xvfb

desktop=$prefix/share/applications/example.varnello.Varnello.desktop
check_gui_run "$prefix/bin/varnello" "$elsewhere" "$desktop"
# The executable itself, started by a relative path.
check_gui_run ../prefix/lib/varnello/varnello "$elsewhere" "$desktop"

# The window icon and each page's artwork are needed for start-up, the help
# page's too although the page is built after the window appears: missing
# or undecodable, start-up fails before any window shows.
for missing in Icons/icon_64px.png Converter/Button_Shape.png Help/Upper_Right_Icon.png; do
  file=$prefix/lib/varnello/Resources/$missing
  mv "$file" "$WORK/aside.png"
  check_gui_refuses "$prefix/bin/varnello" "$elsewhere"
  mv "$WORK/aside.png" "$file"
done
for broken in Converter/ImageOutput_Box.png Help/Button_Help.png; do
  file=$prefix/lib/varnello/Resources/$broken
  cp "$file" "$WORK/aside.png"
  head -c 100 "$WORK/aside.png" >"$file"
  check_gui_refuses "$prefix/bin/varnello" "$elsewhere"
  grep -q "$(basename "$broken")" "$WORK/gui.err" || fail "the report does not name $broken: $(cat "$WORK/gui.err")"
  mv "$WORK/aside.png" "$file"
done

echo "installed program: all checks passed"
