// Deflate with literals and runs: every output read back by zlib's inflate,
// its size as counted, and as small as zlib's own run-length strategy.
#include "image/run_length_deflate.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using varnello::image::run_length_deflate;
using varnello::image::run_length_deflate_size;

std::uint32_t next(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Small signed differences, as filtered rows of a texture are.
std::vector<std::uint8_t> grain(std::size_t n, std::uint32_t seed, int spread) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(static_cast<int>(next(seed) % (2 * spread + 1)) - spread);
  return v;
}

std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(next(seed));
  return v;
}

// Flat stretches of every length around the run limits, between single bytes.
std::vector<std::uint8_t> runs(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v;
  const std::size_t lengths[] = {1, 2, 3, 4, 257, 258, 259, 516, 1000, 70000};
  while (v.size() < n) {
    const std::size_t len = lengths[next(seed) % std::size(lengths)];
    v.insert(v.end(), std::min(len, n - v.size()), static_cast<std::uint8_t>(next(seed) % 4));
  }
  return v;
}

// Symbol counts 1, 2, 3, 5, ... 6765 (with the end of block's 1, a
// Fibonacci series), all in one block of 17709 bytes: an unlimited Huffman
// code of them would be 19 bits deep, past deflate's 15. Each byte is the
// most frequent one left that differs from the one before, so none repeats
// and all are literals.
std::vector<std::uint8_t> skewed() {
  std::vector<std::uint64_t> left;
  std::uint64_t a = 1, b = 2;
  for (int s = 0; s < 19; ++s) {
    left.push_back(a);
    const std::uint64_t c = a + b;
    a = b;
    b = c;
  }
  std::vector<std::uint8_t> v;
  std::size_t before = left.size();
  for (;;) {
    std::size_t pick = left.size();
    for (std::size_t s = 0; s < left.size(); ++s) {
      if (s != before && left[s] && (pick == left.size() || left[s] > left[pick])) pick = s;
    }
    if (pick == left.size()) break;
    --left[pick];
    v.push_back(static_cast<std::uint8_t>(2 * pick + 1));
    before = pick;
  }
  return v;
}

// Inflates raw deflate data that ends the stream; nullopt-like empty error
// text on success.
std::string inflate_all(const std::vector<std::uint8_t>& data, std::size_t expected, std::vector<std::uint8_t>& out) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return "inflateInit2";
  out.assign(expected + 64, 0);
  zs.next_in = const_cast<std::uint8_t*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int r = inflate(&zs, Z_FINISH);
  const std::size_t got = zs.total_out;
  const unsigned left = zs.avail_in;
  inflateEnd(&zs);
  if (r != Z_STREAM_END) return "inflate returned " + std::to_string(r);
  if (left != 0) return std::to_string(left) + " bytes past the stream's end";
  out.resize(got);
  return {};
}

struct Content {
  const char* name;
  std::vector<std::uint8_t> bytes;
};

std::vector<Content> contents() {
  return {
      {"empty", {}},
      {"one byte", {7}},
      {"three equal", {5, 5, 5}},
      {"a run after the first byte", {9, 9, 9, 9, 9}},
      {"grain", grain(300000, 1, 4)},
      {"noise, kept as stored blocks", noise(200000, 2)},
      {"runs around the limits", runs(400000, 3)},
      {"one flat stretch", std::vector<std::uint8_t>(300001, 0x80)},
      {"skewed counts", skewed()},
      {"grain past a block's symbols", grain(100000, 4, 1)},
  };
}

TEST(RunLengthDeflate, ZlibReadsEveryStreamBackAndTheSizeIsAsCounted) {
  for (const Content& c : contents()) {
    for (const bool last : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (last ? ", closing the stream" : ", flushed"));
      std::vector<std::uint8_t> out = {0xaa};  // appended after what is there
      const std::size_t end = run_length_deflate(c.bytes.data(), c.bytes.size(), false, last, out);
      ASSERT_EQ(end, out.size());
      EXPECT_EQ(out[0], 0xaa);
      out.erase(out.begin());
      EXPECT_EQ(run_length_deflate_size(c.bytes.data(), c.bytes.size(), false, last), out.size());
      if (!last) {
        // A sync flush's ending: an empty stored block, then a final empty
        // fixed block closes the stream.
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ(std::vector<std::uint8_t>(out.end() - 4, out.end()), (std::vector<std::uint8_t>{0, 0, 0xff, 0xff}));
        out.push_back(0x03);
        out.push_back(0x00);
      }
      std::vector<std::uint8_t> back;
      const std::string error = inflate_all(out, c.bytes.size(), back);
      ASSERT_EQ(error, "");
      EXPECT_EQ(back, c.bytes);
    }
  }
}

// Pieces coded one after another join into one stream; a run at the start
// of a piece may take the byte before it, which the reader has.
TEST(RunLengthDeflate, PiecesJoinIntoOneStream) {
  std::vector<std::uint8_t> data = runs(200000, 9);
  const std::vector<std::uint8_t> g = grain(100000, 10, 3);
  data.insert(data.end(), g.begin(), g.end());
  const std::size_t cuts[] = {0, 1, 4, 70001, 70258, 150000, 200000, 250000, data.size()};
  std::vector<std::uint8_t> stream;
  for (std::size_t k = 0; k + 1 < std::size(cuts); ++k) {
    run_length_deflate(data.data() + cuts[k], cuts[k + 1] - cuts[k], cuts[k] > 0, k + 2 == std::size(cuts), stream);
  }
  std::vector<std::uint8_t> back;
  ASSERT_EQ(inflate_all(stream, data.size(), back), "");
  EXPECT_EQ(back, data);
}

std::size_t zlib_rle_size(const std::vector<std::uint8_t>& in) {
  z_stream zs{};
  deflateInit2(&zs, 1, Z_DEFLATED, -15, 9, Z_RLE);
  std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(in.size())) + 64);
  zs.next_in = const_cast<std::uint8_t*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  const std::size_t n = zs.total_out;
  deflateEnd(&zs);
  return n;
}

// The same symbols as zlib's Z_RLE in blocks cut alike: the coding is
// meant to be as small, only faster.
TEST(RunLengthDeflate, AsSmallAsZlibsRunLengthStrategy) {
  for (const Content& c : contents()) {
    if (c.bytes.size() < 1000) continue;
    SCOPED_TRACE(c.name);
    const double ours = static_cast<double>(run_length_deflate_size(c.bytes.data(), c.bytes.size(), false, true));
    const double zlib = static_cast<double>(zlib_rle_size(c.bytes));
    EXPECT_LE(ours, 1.002 * zlib + 16) << "ours " << ours << ", zlib " << zlib;
  }
}

}  // namespace
