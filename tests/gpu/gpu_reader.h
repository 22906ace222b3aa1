// The GPU-ready files as gpu_reader.py reads them, with tools other than
// ours: every level's samples (DDS through OpenImageIO) or blocks (KTX2).
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/raster.h"
#include "pillow.h"

namespace varnello::testing {

// A file that cannot be opened gives an empty vector and no exception, so a level the script
// failed to write shows up as zero bytes.
inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ReadLevel {
  Size size;
  int channels = 0;  // DDS: the decoded samples' channels
  std::vector<std::uint8_t> data;
};

struct ReadFile {
  std::vector<ReadLevel> levels;
  int vk_format = 0, scheme = 0, transfer = 0;  // KTX2
  ReadLevel astc;                                // KTX2 with ASTC: level 0 decoded
};

// Runs the Python reader, which prints one record per level or property and leaves the bulk data
// in `work`; the words are then parsed in printed order.
inline ReadFile read_gpu_file(const std::filesystem::path& file, const std::filesystem::path& work) {
  std::filesystem::create_directories(work);
  const bool ktx2 = file.extension() == ".ktx2";
  std::istringstream out(run_python({GPU_READER, ktx2 ? "ktx2" : "dds", file.string(), work.string()}));
  ReadFile r;
  std::string word;
  while (out >> word) {
    if (word == "vkformat") out >> r.vk_format;
    else if (word == "scheme") out >> r.scheme;
    else if (word == "transfer") out >> r.transfer;
    else if (word == "astc") {
      out >> r.astc.size.width >> r.astc.size.height >> r.astc.channels;
      r.astc.data = file_bytes(work / "astc.raw");
    } else {
      ReadLevel level;
      // A word that is no keyword is the width of the next level; std::stoi throws if it is not a
      // number.
      level.size.width = std::stoi(word);
      int third = 0;
      // The third number is read for KTX2 too, to keep the stream in step, but only DDS keeps it.
      out >> level.size.height >> third;
      // Levels already stored give the index in the file name, so records must come in level
      // order.
      const std::size_t n = r.levels.size();
      if (ktx2) {
        level.data = file_bytes(work / ("level" + std::to_string(n) + ".blocks"));
      } else {
        level.channels = third;
        level.data = file_bytes(work / ("level" + std::to_string(n) + ".raw"));
      }
      r.levels.push_back(std::move(level));
    }
  }
  return r;
}

// PSNR over the first `channels` of two interleaved 8-bit images of one size.
inline double psnr(const std::uint8_t* a, int a_channels, const std::uint8_t* b, int b_channels, std::size_t pixels,
                   int channels) {
  double sum = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < channels; ++c) {
      // Each image has its own stride: channel 1 of pixel 2 is byte 9 in RGBA but byte 7 in RGB.
      const double d = double(a[i * a_channels + c]) - double(b[i * b_channels + c]);
      sum += d * d;
    }
  }
  const double mse = sum / double(pixels * static_cast<std::size_t>(channels));
  // Equal images would divide by zero, so they score 99; a mean squared error of 1 gives about
  // 48.1.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace varnello::testing
