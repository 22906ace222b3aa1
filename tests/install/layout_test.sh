#!/usr/bin/env bash
# A staging install has the standard layout: the program and its artwork in
# lib/varnello/ with the modules loaded on first use, links and the
# companion in bin/, the desktop entry, the AppStream metadata and the
# hicolor icons under share/, all of them valid.
# Usage: layout_test.sh BUILD_DIR SOURCE_DIR VERSION
source "$(dirname "$0")/lib.sh"
build=$1 source_dir=$2 version=$3
prefix=$(stage_install "$build")
app_id=example.varnello.Varnello

[ -x "$prefix/lib/varnello/varnello" ] || fail "lib/varnello/varnello missing"
[ -x "$prefix/bin/varnello-pack" ] || fail "bin/varnello-pack missing"
# The modules beside the program, where it and the companion look for them,
# and only there.
for module in varnello-openexr.so varnello-astc.so; do
  [ -f "$prefix/lib/varnello/$module" ] || fail "lib/varnello/$module missing"
  [ -z "$(find "$prefix" -name "$module" ! -path "$prefix/lib/varnello/$module")" ] || fail "$module installed elsewhere too"
done
[ -L "$prefix/bin/varnello" ] || fail "bin/varnello is not a symbolic link"
# Relative, so that the staged tree and the package agree.
[ "$(readlink "$prefix/bin/varnello")" = "../lib/varnello/varnello" ] ||
  fail "bin/varnello points to $(readlink "$prefix/bin/varnello")"

# Exactly the PNGs of Resources/ and the fonts the build put beside them,
# byte for byte, and nothing else.
(cd "$source_dir/Resources" && find . -type f -name '*.png' | sort) >"$WORK/pngs"
[ -s "$WORK/pngs" ] || fail "no PNGs found in $source_dir/Resources"
fonts="./Fonts/Carlito-Bold.ttf ./Fonts/Carlito-LICENSE ./Fonts/Carlito-Regular.ttf"
{ cat "$WORK/pngs"; printf '%s\n' $fonts; } | sort >"$WORK/expected"
(cd "$prefix/lib/varnello/Resources" && find . -type f | sort) >"$WORK/installed"
diff -u "$WORK/expected" "$WORK/installed" >&2 || fail "Resources differ from the source tree"
while read -r f; do
  cmp -s "$source_dir/Resources/$f" "$prefix/lib/varnello/Resources/$f" || fail "Resources/$f differs"
done <"$WORK/pngs"
for f in $fonts; do
  cmp -s "$build/Resources/$f" "$prefix/lib/varnello/Resources/$f" || fail "Resources/$f differs from the build's"
done

for size in 16 32 64 128; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/varnello.png
  cmp -s "$source_dir/Resources/Icons/icon_${size}px.png" "$icon" || fail "hicolor $size icon differs or is missing"
done

desktop=$prefix/share/applications/$app_id.desktop
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
[ "$(desktop_key "$desktop" Exec)" = varnello ] || fail "desktop entry does not start varnello"
[ "$(desktop_key "$desktop" Icon)" = varnello ] || fail "desktop entry names another icon"
[ "$(desktop_key "$desktop" StartupWMClass)" = Varnello ] || fail "desktop entry names another window class"

metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "AppStream metadata does not validate"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "AppStream metadata does not name the desktop entry"
grep -q "<release version=\"$version\"" "$metainfo" || fail "AppStream metadata lacks release $version"

echo "install layout: all checks passed"
