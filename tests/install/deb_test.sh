#!/usr/bin/env bash
# Builds the Debian package, checks its control fields and contents,
# installs it with apt, runs the installed program and companion, and
# removes it again, leaving none of its files behind.
# This changes the machine, so it runs only where that is wanted.
# Usage: deb_test.sh BUILD_DIR VERSION
skip=77
if [ "${CI:-}" != true ] && [ "${VARNELLO_TEST_DEB:-}" != 1 ]; then
  echo "skipped: set VARNELLO_TEST_DEB=1 (or CI=true) to install the package on this machine"
  exit $skip
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing the package needs root"
  exit $skip
fi
source "$(dirname "$0")/lib.sh"
build=$1 version=$2
arch=$(dpkg --print-architecture)
deb=$WORK/varnello_${version}_${arch}.deb

(cd "$build" && cpack -G DEB -B "$WORK") >"$WORK/cpack.log" 2>&1 || {
  cat "$WORK/cpack.log" >&2
  fail "cpack failed"
}
[ -f "$deb" ] || fail "cpack made no $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = varnello ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libtk8.6 tkdnd fonts-crosextra-carlito libspng0 libdeflate0 libturbojpeg0 libjpeg62-turbo libtiff6 libzstd1 libisal2 libopenexr-3-1-30 libastcenc3d; do
  [[ ", $depends," =~ ,\ $dep[\ ,] ]] || fail "Depends lacks $dep: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for rec in zenity xdg-utils; do
  [[ ", $recommends," =~ ,\ $rec[\ ,] ]] || fail "Recommends lacks $rec: $recommends"
done
# Needed, not merely recommended: the pages are laid out for its metrics.
[[ ", $recommends," =~ ,\ fonts-crosextra-carlito[\ ,] ]] && fail "Carlito is only recommended: $recommends"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$WORK/contents"
for f in /usr/bin/varnello /usr/bin/varnello-pack /usr/lib/varnello/varnello /usr/lib/varnello/varnello-openexr.so \
  /usr/lib/varnello/varnello-astc.so \
  /usr/lib/varnello/Resources/Icons/icon_64px.png /usr/share/applications/example.varnello.Varnello.desktop \
  /usr/share/metainfo/example.varnello.Varnello.metainfo.xml /usr/share/icons/hicolor/128x128/apps/varnello.png \
  /usr/share/man/man1/varnello.1.gz /usr/share/man/man1/varnello-pack.1.gz /usr/share/doc/varnello/copyright \
  /usr/share/doc/varnello/changelog.gz /usr/share/bash-completion/completions/varnello-pack \
  /usr/share/zsh/vendor-completions/_varnello-pack /usr/share/fish/vendor_completions.d/varnello-pack.fish; do
  grep -qx "$f" "$WORK/contents" || fail "the package lacks $f"
done

# Debian's checks of the package: no error. The warnings are printed; the
# ldconfig calls CPack adds for the private modules are harmless.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/deps)"
lintian --fail-on error "$deb" >"$WORK/lintian.log" 2>&1 || {
  cat "$WORK/lintian.log" >&2
  fail "lintian reports errors"
}
grep -E '^[EW]: ' "$WORK/lintian.log" || true

# apt reads local packages as its own unprivileged user.
chmod 755 "$WORK"
chmod 644 "$deb"
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q "$@" >>"$WORK/apt.log" 2>&1 || {
    cat "$WORK/apt.log" >&2
    fail "apt-get $* failed"
  }
}
installed=
remove_package() {
  [ -n "$installed" ] && DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q remove varnello >/dev/null 2>&1
  cleanup
}
trap remove_package EXIT
# Without the recommended packages, to show that Depends alone is enough.
apt_get install --no-install-recommends "$deb"
installed=1
[ "$(dpkg-query -W -f='${Status} ${Version}' varnello)" = "install ok installed $version" ] ||
  fail "varnello $version is not installed"
dpkg -L varnello >"$WORK/files"

elsewhere=$WORK/elsewhere
mkdir -p "$elsewhere"
start_xvfb
[ "$(command -v varnello)" = /usr/bin/varnello ] || fail "varnello on PATH is $(command -v varnello)"
check_gui_run varnello "$elsewhere" /usr/share/applications/example.varnello.Varnello.desktop
[ "$(/usr/bin/varnello-pack --version)" = "varnello-pack $version" ] || fail "installed companion's version is wrong"
# Unless this machine's dpkg leaves manual pages out (path-exclude).
if ! grep -qs 'path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  for page in varnello varnello-pack; do
    [ "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz" ] || fail "man finds $page at $(man -w "$page" 2>&1)"
  done
fi
/usr/bin/python3 -c 'from PIL import Image; Image.new("L", (4, 4), 90).save("'"$WORK"'/g.png")'
/usr/bin/varnello-pack -g "$WORK/g.png" -o "$WORK/orm.tiff" || fail "installed companion failed"
[ "$(/usr/bin/python3 -c 'from PIL import Image; print(Image.open("'"$WORK"'/orm.tiff").getpixel((3, 3)))')" = "(0, 90, 0)" ] ||
  fail "installed companion packed a wrong image"
# The TIFF and JPEG libraries are opened at run time: each format once, both ways.
/usr/bin/varnello-pack -g "$WORK/orm.tiff" -o "$WORK/orm.jpg" && /usr/bin/varnello-pack -r "$WORK/orm.jpg" -o "$WORK/back.png" ||
  fail "installed companion could not write and read JPEG"
# OpenEXR is read by our module, found in the program's folder: an RGBA
# half-float file kept as a seed of the fuzzing.
exr=$(dirname "$0")/../../fuzz/corpus/fuzz_wide/half_rgba_zip.exr
/usr/bin/varnello-pack -r "$exr:r" -g "$exr:a" -o "$WORK/exr.png" || fail "installed companion could not read OpenEXR"

apt_get remove varnello
installed=
status=$(dpkg-query -W -f='${Status}' varnello 2>/dev/null || true)
[[ "$status" != *" installed" ]] || fail "varnello is still installed: $status"
while read -r f; do
  case $f in /usr/lib/varnello* | /usr/bin/varnello* | */example.varnello.Varnello.* | */apps/varnello.png | /usr/share/doc/varnello* | */man1/varnello* | */*varnello-pack*)
    [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f is left after removal" ;;
  esac
done <"$WORK/files"
for f in /usr/lib/varnello /usr/bin/varnello /usr/bin/varnello-pack; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f is left after removal"
done

echo "Debian package: all checks passed"
