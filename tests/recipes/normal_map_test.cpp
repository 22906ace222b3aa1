// Normal maps as sources, against the same operations done in numpy:
// green flipped, Z rebuilt for a two-channel map, vectors renormalised after
// a resize (Pillow's bicubic on float planes), and the hdrp-detail preset.
#include <sstream>

#include "recipe_support.h"

namespace varnello::testing {
namespace {

namespace fs = std::filesystem;

// argv: dir. Writes n.png (RGB unit vectors), rg.png (the same, B 0) and
// albedo.png, and prints, one line each, the expected samples of:
// flipped y, rebuilt z (of rg.png), and x y z after resizing to 7x5.
const char* SCRIPT = R"(
import sys
import numpy as np
from PIL import Image
d = sys.argv[1]
w, h = 13, 9
yy, xx = np.mgrid[0:h, 0:w]
x = np.sin(xx * 0.7) * 0.6
y = np.cos(yy * 0.9 + xx * 0.2) * 0.5
z = np.sqrt(np.clip(1 - x * x - y * y, 0, 1))
enc = lambda c: np.clip(np.floor((c + 1) / 2 * 255 + 0.5), 0, 255).astype(np.uint8)
rgb = np.dstack([enc(x), enc(y), enc(z)])
Image.fromarray(rgb, 'RGB').save(d + '/n.png')
rg = rgb.copy(); rg[:, :, 2] = 0
Image.fromarray(rg, 'RGB').save(d + '/rg.png')
Image.fromarray(((xx * 19 + yy * 7) % 256).astype(np.uint8).repeat(3).reshape(h, w, 3), 'RGB').save(d + '/albedo.png')
dec = lambda v: v.astype(np.float64) / 255 * 2 - 1
X, Y, Z = dec(rgb[:, :, 0]), dec(rgb[:, :, 1]), dec(rgb[:, :, 2])
out = lambda c: ' '.join(str(int(v)) for v in enc(c).reshape(-1))
print(out(-Y))
print(out(np.sqrt(np.clip(1 - X * X - Y * Y, 0, 1))))
size = lambda p: np.asarray(Image.fromarray(p.astype(np.float32), 'F').resize((7, 5), Image.BICUBIC)).astype(np.float64)
RX, RY, RZ = size(X), size(Y), size(Z)
n = np.sqrt(RX * RX + RY * RY + RZ * RZ)
print(out(RX / n)); print(out(RY / n)); print(out(RZ / n))
)";

std::vector<long> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<long> v;
  for (long n; in >> n;) v.push_back(n);
  return v;
}

TEST(NormalMaps, FlipRebuiltZAndRenormalisedResizeAgreeWithNumpy) {
  TempDir dir;
  std::istringstream lines(run_pillow(SCRIPT, {dir.path().string()}));
  std::vector<std::vector<long>> expected;
  for (std::string line; std::getline(lines, line);) expected.push_back(numbers(line));
  ASSERT_EQ(expected.size(), 5u);
  const std::string n = (dir.path() / "n.png").string(), rg = (dir.path() / "rg.png").string();
  const ReadBack source = read_back(n);
  const auto channel = [](const ReadBack& img, int c) {
    std::vector<long> v;
    for (std::size_t i = static_cast<std::size_t>(c); i < img.samples.size(); i += static_cast<std::size_t>(img.channels)) {
      v.push_back(img.samples[i]);
    }
    return v;
  };
  const auto within_one = [](const std::vector<long>& got, const std::vector<long>& want) {
    if (got.size() != want.size()) return std::string("size ") + std::to_string(got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (std::labs(got[i] - want[i]) > 1) return "sample " + std::to_string(i) + ": " + std::to_string(got[i]) + " vs " + std::to_string(want[i]);
    }
    return std::string();
  };
  const std::string out = (dir.path() / "o.png").string();

  // At the map's own size x and z are the file's, y flipped is 255 - y.
  Outcome r = pack({"-r", n + ":x", "-g", n + ":y", "-b", n + ":z", "--flip-green", "g", "-o", out});
  ASSERT_EQ(r.code, 0) << r.err;
  ReadBack img = read_back(out);
  EXPECT_EQ(channel(img, 0), channel(source, 0));
  EXPECT_EQ(channel(img, 1), expected[0]);
  EXPECT_EQ(channel(img, 2), channel(source, 2));

  // A two-channel map (B 0): Z rebuilt from X and Y.
  r = pack({"-r", rg + ":x", "-g", rg + ":y", "-b", rg + ":z", "-o", out});
  ASSERT_EQ(r.code, 0) << r.err;
  img = read_back(out);
  EXPECT_EQ(within_one(channel(img, 2), expected[1]), "");
  EXPECT_EQ(channel(img, 1), channel(source, 1));

  // Resized: every vector unit length again.
  r = pack({"-r", n + ":x", "-g", n + ":y", "-b", n + ":z", "-s", "7x5", "-o", out});
  ASSERT_EQ(r.code, 0) << r.err;
  img = read_back(out);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(within_one(channel(img, c), expected[2 + static_cast<std::size_t>(c)]), "") << c;

  // hdrp-detail: R albedo luma, G normal Y, B smoothness (none: 128), A normal X;
  // --flip-green normal flips the normal role's Y.
  const std::string albedo = (dir.path() / "albedo.png").string();
  r = pack({"--preset", "hdrp-detail", "--albedo", albedo, "--normal", n, "--flip-green", "normal", "-o", out});
  ASSERT_EQ(r.code, 0) << r.err;
  img = read_back(out);
  ASSERT_EQ(img.channels, 4);
  EXPECT_EQ(channel(img, 0), channel(read_back(albedo), 0));  // a gray albedo's luma is its value
  EXPECT_EQ(channel(img, 1), expected[0]);
  EXPECT_EQ(channel(img, 2), std::vector<long>(channel(img, 2).size(), 128));
  EXPECT_EQ(channel(img, 3), channel(source, 0));

  // Refused: a gray file as a normal map, --flip-green on a channel that is none.
  const std::string gray = (dir.path() / "gray.png").string();
  write_input(gray, "L", 2, 2, std::vector<int>{1, 2, 3, 4});
  EXPECT_EQ(pack({"-r", gray + ":x", "-o", out}).code, 1);
  EXPECT_EQ(pack({"-r", n + ":x", "--flip-green", "b", "-o", out}).code, 2);
  EXPECT_EQ(pack({"--preset", "orm", "--flip-green", "normal", "-o", out}).code, 2);
}

}  // namespace
}  // namespace varnello::testing
