// Each block encoder on the blocks that break encoders: one colour, two,
// a gradient, noise, an alpha edge and an edge between two unrelated
// gradients (which only two subsets fit), each block decoded by OpenImageIO
// and held to an error bound.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "gpu/gpu_file.h"
#include "gpu_reader.h"
#include "temp_dir.h"

namespace varnello {
namespace {

using gpu::GpuFormat;

enum class Case { Flat, TwoColours, Gradient, Noise, AlphaEdge, Edge };
constexpr std::array<Case, 6> CASES = {Case::Flat, Case::TwoColours, Case::Gradient, Case::Noise, Case::AlphaEdge, Case::Edge};
constexpr const char* CASE_NAMES[] = {"flat", "two colours", "gradient", "noise", "alpha edge", "edge"};

std::array<std::uint8_t, 4> pixel(Case c, int x, int y) {
  switch (c) {
    case Case::Flat: return {37, 140, 201, 255};
    case Case::TwoColours: return (x / 2 + y / 2) % 2 ? std::array<std::uint8_t, 4>{10, 200, 30, 90} : std::array<std::uint8_t, 4>{240, 20, 120, 250};
    case Case::Gradient:  // four steps along one line through the channels
      return {static_cast<std::uint8_t>(40 + 30 * x), static_cast<std::uint8_t>(200 - 27 * x), static_cast<std::uint8_t>(100 + 15 * x),
              static_cast<std::uint8_t>(60 + 45 * x)};
    case Case::Noise: {
      std::uint32_t h = static_cast<std::uint32_t>(x * 73856093 ^ y * 19349663) * 2654435761u;
      return {static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16), static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h)};
    }
    case Case::AlphaEdge: return {static_cast<std::uint8_t>(120 + 8 * y), 90, 60, static_cast<std::uint8_t>(x < 2 ? 0 : 255)};
    case Case::Edge: {  // opaque; either side of the diagonal on a line of its own
      const int t = x + y;
      if (t < 4) return {static_cast<std::uint8_t>(30 + 20 * t), static_cast<std::uint8_t>(200 - 25 * t), static_cast<std::uint8_t>(60 + 30 * t), 255};
      return {static_cast<std::uint8_t>(230 - 30 * (t - 4)), static_cast<std::uint8_t>(40 + 40 * (t - 4)), static_cast<std::uint8_t>(180 - 20 * (t - 4)), 255};
    }
  }
  return {};
}

struct Bound {
  GpuFormat format;
  int channels;  // compared, from R
  std::array<double, 6> max_mse;  // per case; < 0: not held to a bound
};

// What each format can reach: BC1's 5:6:5 endpoints cost a few units,
// BC4's and BC7's far less; noise only has to be no worse than a guess.
const Bound BOUNDS[] = {
    {GpuFormat::BC1, 3, {4, 6, 12, 3000, -1, -1}},
    {GpuFormat::BC3, 4, {4, 6, 12, 3000, 4, -1}},
    {GpuFormat::BC4, 1, {0.5, 0.5, 10, 400, -1, 40}},
    {GpuFormat::BC5, 2, {0.5, 0.5, 10, 400, -1, 40}},
    {GpuFormat::BC7, 4, {1, 2, 3, 2000, 2, 8}},
};

TEST(GpuBlocks, EveryEncoderKeepsItsBlocksWithinBounds) {
  testing::TempDir dir;
  const int n = static_cast<int>(CASES.size());
  Raster strip(Mode::RGBA, 4 * n, 4);
  for (int b = 0; b < n; ++b) {
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const auto p = pixel(CASES[static_cast<std::size_t>(b)], x, y);
        std::copy(p.begin(), p.end(), strip.row(y) + (b * 4 + x) * 4);
      }
    }
  }
  for (const Bound& bound : BOUNDS) {
    const std::string name(gpu::gpu_row(bound.format).name);
    gpu::GpuSettings settings;
    settings.format = bound.format;
    settings.used_channels = bound.channels;
    settings.mips = false;
    const auto bytes = gpu::gpu_file(gpu::MapView::of(strip), gpu::Container::DDS, settings);
    const auto file = dir / (name + ".dds");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const testing::ReadFile read = testing::read_gpu_file(file, dir / name);
    ASSERT_EQ(read.levels.size(), 1u) << name;
    const testing::ReadLevel& level = read.levels[0];
    ASSERT_EQ(level.size, strip.size()) << name;
    ASSERT_GE(level.channels, bound.channels) << name;
    for (int b = 0; b < n; ++b) {
      if (bound.max_mse[static_cast<std::size_t>(b)] < 0) continue;
      double sum = 0;
      for (int y = 0; y < 4; ++y) {
        for (int x = b * 4; x < b * 4 + 4; ++x) {
          for (int c = 0; c < bound.channels; ++c) {
            const double d = double(strip.row(y)[x * 4 + c]) -
                             double(level.data[(static_cast<std::size_t>(y) * strip.width() + x) * level.channels + c]);
            sum += d * d;
          }
        }
      }
      EXPECT_LE(sum / (16.0 * bound.channels), bound.max_mse[static_cast<std::size_t>(b)])
          << name << ", " << CASE_NAMES[b];
    }
  }
}

}  // namespace
}  // namespace varnello
