#!/usr/bin/env bash
# The staged companion reports the project's version and packs images given
# by relative paths from another working directory, and finds its ASTC
# module in the program's folder.
# Usage: pack_test.sh BUILD_DIR VERSION
source "$(dirname "$0")/lib.sh"
prefix=$(stage_install "$1")
version=$2
pack=$prefix/bin/varnello-pack

[ "$("$pack" --version)" = "varnello-pack $version" ] || fail "--version says $("$pack" --version)"

mkdir -p "$WORK/in"
cd "$WORK/in"
/usr/bin/python3 - <<'PY'
from PIL import Image
red = Image.new("L", (8, 6))
red.putdata([x * 30 + y for y in range(6) for x in range(8)])
red.save("red.png")
Image.new("L", (8, 6), 200).save("green.tga")
PY
"$pack" -r red.png -g green.tga --white b -o orm.png || fail "packing failed"
/usr/bin/python3 - <<'PY' || fail "packed image is wrong"
from PIL import Image
im = Image.open("orm.png")
assert im.size == (8, 6), im.size
assert im.mode == "RGB", im.mode
for y in range(6):
    for x in range(8):
        px = im.getpixel((x, y))
        assert px == (x * 30 + y, 200, 255), (x, y, px)
PY

# The ASTC encoder is a module, found in lib/varnello/ from bin/.
"$pack" -r red.png -g green.tga --gpu astc4x4 --mips none -o orm.ktx2 || fail "ASTC packing failed"
head -c 12 orm.ktx2 | od -An -tx1 | tr -d ' \n' | grep -qx ab4b5458203230bb0d0a1a0a || fail "orm.ktx2 is no KTX2 file"

echo "installed companion: all checks passed"
