// In-process stages of a packing job, timed with Google Benchmark.
//
//   varnello_bench [benchmark flags] DATA_DIR
//
// DATA_DIR holds the inputs bench/run generates: gray_8192_{r,g,b}.png,
// gray_4096_r.png, rgb_8192.{png,jpg,tga,tiff}. Each benchmark reports its
// output size in bytes (counter "bytes") where it writes a file format.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>
#ifdef VARNELLO_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pack/page_job.h"
#include "pack/runner.h"
#include "engine/convert.h"
#include "engine/parallel.h"
#include "engine/packer.h"
#include "engine/resample.h"
#include "image/codec.h"
#include "image/png_encoder.h"
#include "libpng_reference.h"

namespace {

using varnello::Mode;
using varnello::Raster;
using varnello::Size;
namespace engine = varnello::engine;
namespace image = varnello::image;
namespace pack = varnello::pack;
namespace fs = std::filesystem;

// Set once in main before any benchmark runs. The benchmark bodies and input() read it only when
// they execute, so registration itself opens no file.
fs::path data_dir;

// Reads the whole file as raw bytes. Binary mode keeps line-ending translation away from them, and
// a file that can't be opened throws instead of giving an empty vector.
std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decoded inputs, loaded once per process and shared by the benchmarks.
const Raster& input(const std::string& name) {
  // Map nodes don't move when others are added, so a returned reference stays valid while further
  // inputs are loaded. merge() relies on this, as it holds three at once.
  static std::map<std::string, Raster> cache;
  auto it = cache.find(name);
  // Callers ask for their inputs before the timed loop, so the load on first use stays out of the
  // figures.
  if (it == cache.end()) it = cache.emplace(name, image::load_image(data_dir / name)).first;
  return it->second;
}

// The same file as the page holds it in a slot.
const engine::Input& slot_input(const std::string& name) {
  static std::map<std::string, engine::Input> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, input(name).clone()).first;
  return it->second;
}

// The page's job over three slots' files, its map's rows merged as asked for.
engine::MergedRows page_rows(const std::string& stem, const char* option) {
  std::array<std::optional<std::filesystem::path>, 3> names = {stem + "r.png", stem + "g.png", stem + "b.png"};
  const std::vector<const engine::Input*> inputs = {&slot_input(stem + "r.png"), &slot_input(stem + "g.png"),
                                                    &slot_input(stem + "b.png")};
  const pack::PackJob job = pack::slots_job(names, {}, engine::parse_resolution(option));
  return std::get<engine::MergedRows>(pack::make_map(job, inputs));
}


// The file is read before the loop, so only decoding from memory is timed.
void decode(benchmark::State& state, const std::string& file) {
  const auto bytes = read_file(data_dir / file);
  for (auto _ : state) {
    Raster r = image::decode_image(bytes);
    benchmark::DoNotOptimize(r.data());
  }
  // Here the counter holds the size of the encoded input, not of anything written.
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void to_gray(benchmark::State& state) {
  const Raster& rgb = input("rgb_8192.png");
  for (auto _ : state) {
    Raster r = engine::to_gray(rgb);
    benchmark::DoNotOptimize(r.data());
  }
}

// Doubles each side, so every source pixel stands for four output pixels.
void resize_up(benchmark::State& state) {
  const Raster& small = input("gray_4096_r.png");
  for (auto _ : state) {
    Raster r = engine::resize_bicubic(small, {8192, 8192});
    benchmark::DoNotOptimize(r.data());
  }
}

void merge(benchmark::State& state) {
  page_rows("gray_8192_", "default");  // the slots filled before the clock starts
  for (auto _ : state) {
    Raster r = engine::all_rows(page_rows("gray_8192_", "default"));
    benchmark::DoNotOptimize(r.data());
  }
}

// The pack's last two steps: the map merged (and resized) whole, then
// encoded to PNG; or merged in row bands inside the encoder's pieces, as
// varnello-pack does. The file's bytes are only counted.
void pack_encode(benchmark::State& state, int side, const char* option, bool banded) {
  const std::string stem = "gray_" + std::to_string(side) + "_";
  std::size_t size = 0;
  const image::PngSink count = [&size](std::span<const std::uint8_t> bytes) { size += bytes.size(); };
  page_rows(stem, option);
  for (auto _ : state) {
    size = 0;
    if (banded) {
      image::encode_png_parallel(page_rows(stem, option), count);
    } else {
      image::encode_png_parallel(engine::all_rows(page_rows(stem, option)), count);
    }
  }
  state.counters["bytes"] = static_cast<double>(size);
}

// The three inputs of the 8192 job decoded side by side, as varnello-pack does.
void decode_three(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> files;
  // Read ahead of the loop, so the threads decode from memory and disk time is not counted.
  for (const char* c : {"r", "g", "b"}) files.push_back(read_file(data_dir / ("gray_8192_" + std::string(c) + ".png")));
  for (auto _ : state) {
    // Sized up front: each thread assigns its own element and the vector never reallocates, so no
    // lock is needed.
    std::vector<Raster> out(3);
    std::vector<std::thread> threads;
    // i is captured by value because the loop changes it while earlier threads may still be
    // starting.
    for (std::size_t i = 0; i < 3; ++i) threads.emplace_back([&, i] { out[i] = image::decode_image(files[i]); });
    // All threads must be joined before out is read, and before the vector of threads is
    // destroyed, which would otherwise terminate the process.
    for (auto& t : threads) t.join();
    benchmark::DoNotOptimize(out[0].data());
  }
}

// The zlib stream of a PNG: its IDAT chunks' data joined.
std::vector<std::uint8_t> idat_stream(const std::vector<std::uint8_t>& png) {
  std::vector<std::uint8_t> z;
  // Chunks start after the 8-byte signature. Each has 12 bytes around its data: length, type and
  // CRC, 4 bytes each.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    // The length is big-endian and counts the data alone: bytes 00 00 20 00 mean 8192.
    const std::size_t len = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                            (std::size_t{png[at + 2]} << 8) | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) z.insert(z.end(), &png[at + 8], &png[at + 8 + len]);
    // An IHDR at 8 with 13 data bytes puts the next chunk at 8 + 12 + 13 = 33.
    at += 12 + len;
  }
  return z;
}

// Floors of a PNG decode: inflating its data on one core, nothing else.
void inflate_zlib(benchmark::State& state) {
  const auto z = idat_stream(read_file(data_dir / "gray_8192_r.png"));
  // Each row of 8-bit gray has a filter byte in front, so the inflated size is 8192 * 8193 =
  // 67117056 bytes. The filters are not undone here.
  std::vector<std::uint8_t> raw(std::size_t{8192} * (8192 + 1));
  for (auto _ : state) {
    // uncompress takes the buffer's capacity in n and overwrites it with the length produced, so n
    // is set again on every pass.
    uLongf n = raw.size();
    if (uncompress(raw.data(), &n, z.data(), z.size()) != Z_OK || n != raw.size()) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(raw.data());
  }
}

#ifdef VARNELLO_BENCH_LIBDEFLATE
void inflate_libdeflate(benchmark::State& state) {
  const auto z = idat_stream(read_file(data_dir / "gray_8192_r.png"));
  std::vector<std::uint8_t> raw(std::size_t{8192} * (8192 + 1));
  // Allocated once outside the loop, so its setup is not timed.
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    // With a null pointer for the actual size, libdeflate succeeds only if the output fills raw
    // exactly. That matches the n check in inflate_zlib.
    if (libdeflate_zlib_decompress(d, z.data(), z.size(), raw.data(), raw.size(), nullptr) != LIBDEFLATE_SUCCESS) {
      state.SkipWithError("inflate failed");
    }
    benchmark::DoNotOptimize(raw.data());
  }
  libdeflate_free_decompressor(d);
}
#endif

// Floor of the merge: writing the same bytes into a new image, on all
// threads, fresh pages included.
void copy_rgb(benchmark::State& state) {
  const Raster& rgb = input("rgb_8192.png");
  for (auto _ : state) {
    Raster out(Mode::RGB, rgb.width(), rgb.height());
    const std::size_t row = rgb.row_bytes();
    // Each call gets a half-open band of rows, y0 up to but not including y1. Bands don't overlap,
    // so threads write separate parts of out.
    engine::parallel_for(rgb.height(), static_cast<std::size_t>(rgb.width()), [&](std::ptrdiff_t y0, std::ptrdiff_t y1) {
      // One memcpy covers the whole band, which needs the rows of both rasters to lie back to
      // back. With 24576-byte rows, a band of 64 rows copies 1572864 bytes.
      std::memcpy(out.row(static_cast<int>(y0)), rgb.row(static_cast<int>(y0)), row * static_cast<std::size_t>(y1 - y0));
    });
    benchmark::DoNotOptimize(out.data());
  }
}

// What a slot does with a loaded image: thumbnail, then the display copy.
void thumbnail(benchmark::State& state, const std::string& file) {
  const Raster& src = input(file);
  for (auto _ : state) {
    // The display conversion runs on the reduced image, not on the full source.
    Raster r = engine::to_display(engine::make_thumbnail(src, {150, 150}));
    benchmark::DoNotOptimize(r.data());
  }
}

// A slot's intake as the page does it: the file read and decoded, with the
// thumbnail made from the rows where the decoder hands them over.
void intake(benchmark::State& state, const std::string& file) {
  for (auto _ : state) {
    // Made anew on each pass, since it gathers the rows of one image.
    engine::ThumbnailRows rows({150, 150});
    // load_image is called directly, not through input(), so every pass reads and decodes the file
    // again.
    Raster image = image::load_image(data_dir / file, &rows);
    // finish() takes the decoded image, so it can only follow the load.
    Raster t = engine::to_display(rows.finish(image));
    benchmark::DoNotOptimize(t.data());
  }
}

// varnello-pack's intake of a colour source: gray made while decoding.
void decode_gray(benchmark::State& state, const std::string& file) {
  for (auto _ : state) {
    Raster r = image::load_gray(data_dir / file);
    benchmark::DoNotOptimize(r.data());
  }
}

// Goes from full size to 150 x 150 in a single bicubic step, as a comparison for make_thumbnail.
// No display conversion is included.
void thumbnail_direct(benchmark::State& state) {
  const Raster& src = input("gray_8192_r.png");
  for (auto _ : state) {
    Raster r = engine::resize_bicubic(src, {150, 150});
    benchmark::DoNotOptimize(r.data());
  }
}

void encode(benchmark::State& state, image::Format format) {
  const Raster& rgb = input("rgb_8192.png");
  std::size_t size = 0;
  // Only the size outlives a pass; the encoded buffer is freed within it, so that cost is timed
  // too.
  for (auto _ : state) size = image::encode_image(rgb, format).size();
  state.counters["bytes"] = static_cast<double>(size);
}

void encode_png_threads(benchmark::State& state, int threads) {
  const Raster& rgb = input("rgb_8192.png");
  std::size_t size = 0;
  for (auto _ : state) size = image::encode_png_parallel(rgb, {.threads = threads}).size();
  state.counters["bytes"] = static_cast<double>(size);
}

void encode_libpng(benchmark::State& state) {
  const Raster& rgb = input("rgb_8192.png");
  std::size_t size = 0;
  for (auto _ : state) size = varnello::testing::encode_with_libpng(rgb).size();
  state.counters["bytes"] = static_cast<double>(size);
}

// What the grain is chosen from: merging an n x n image (the cheapest
// per-pixel loop of a pack, the engine's own merge_row) on the calling
// thread alone and on the pool, whose workers sleep between loops and must
// be woken each time.

enum class Run { One, Pool, Grain };

void merge_square(benchmark::State& state, Run how) {
  const int n = static_cast<int>(state.range(0));
  Raster r(Mode::L, n, n), g(Mode::L, n, n), b(Mode::L, n, n), out(Mode::RGB, n, n);
  // Writing the inputs here also touches their pages before timing starts.
  for (Raster* p : {&r, &g, &b}) std::fill_n(p->data(), p->byte_size(), std::uint8_t{7});
  auto rows = [&](std::ptrdiff_t y0, std::ptrdiff_t y1) {
    for (auto y = static_cast<int>(y0); y < y1; ++y) engine::merge_row(r.row(y), g.row(y), b.row(y), out.row(y), n);
  };
  const int threads = engine::worker_threads();
  // Captures nothing, so it converts to a plain function pointer. The rows lambda travels beside
  // it as a void pointer and is cast back to its own type here.
  auto call = [](void* fn, std::ptrdiff_t y0, std::ptrdiff_t y1) { (*static_cast<decltype(rows)*>(fn))(y0, y1); };
  for (auto _ : state) {
    // parallel_for decides for itself how to run the loop; the other two branches force one way,
    // so the three can be compared at the same n.
    if (how == Run::Grain) engine::parallel_for(n, static_cast<std::size_t>(n), rows);
    else if (how == Run::Pool && threads > 1) engine::detail::run(n, std::min(n, threads * 4), threads, {call, &rows});
    else rows(0, n);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["pixels"] = static_cast<double>(n) * n;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::cerr << "usage: varnello_bench [benchmark flags] DATA_DIR\n";
    return 2;
  }
  data_dir = argv[1];
  auto reg = [](const char* name, auto fn) {
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  for (auto [name, how] : {std::pair{"parallel/merge_one", Run::One}, std::pair{"parallel/merge_pool", Run::Pool},
                           std::pair{"parallel/merge_grain", Run::Grain}}) {
    benchmark::RegisterBenchmark(name, merge_square, how)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Arg(64)->Arg(128)->Arg(256)->Arg(362)->Arg(512)->Arg(724)->Arg(1024)->Arg(1448)->Arg(2048);
  }
  reg("decode/png_gray_8192", [](benchmark::State& s) { decode(s, "gray_8192_r.png"); });
  reg("decode/three_png_gray_8192_side_by_side", decode_three);
  reg("floor/zlib_inflate_gray_8192", inflate_zlib);
#ifdef VARNELLO_BENCH_LIBDEFLATE
  reg("floor/libdeflate_inflate_gray_8192", inflate_libdeflate);
#endif
  reg("floor/copy_rgb_8192", copy_rgb);
  reg("decode/png_rgb_8192", [](benchmark::State& s) { decode(s, "rgb_8192.png"); });
  reg("decode/jpeg_rgb_8192", [](benchmark::State& s) { decode(s, "rgb_8192.jpg"); });
  reg("decode/tga_rgb_8192", [](benchmark::State& s) { decode(s, "rgb_8192.tga"); });
  reg("decode/tiff_rgb_8192", [](benchmark::State& s) { decode(s, "rgb_8192.tiff"); });
  reg("intake/png_gray_8192", [](benchmark::State& s) { intake(s, "gray_8192_r.png"); });
  reg("intake/png_rgb_8192", [](benchmark::State& s) { intake(s, "rgb_8192.png"); });
  reg("intake/jpeg_rgb_8192", [](benchmark::State& s) { intake(s, "rgb_8192.jpg"); });
  reg("decode_gray/png_rgb_8192", [](benchmark::State& s) { decode_gray(s, "rgb_8192.png"); });
  reg("convert/rgb_to_l_8192", to_gray);
  reg("resize/bicubic_4096_to_8192", resize_up);
  reg("merge/three_l_8192", merge);
  for (const bool banded : {false, true}) {
    const std::string how = banded ? "banded" : "whole";
    reg(("pack_encode/gray_8192_" + how).c_str(),
        [banded](benchmark::State& s) { pack_encode(s, 8192, "default", banded); });
    reg(("pack_encode/gray_2048_to_8192_" + how).c_str(),
        [banded](benchmark::State& s) { pack_encode(s, 2048, "8192*8192px", banded); });
  }
  reg("thumbnail/png_gray_8192", [](benchmark::State& s) { thumbnail(s, "gray_8192_r.png"); });
  reg("thumbnail/rgb_8192", [](benchmark::State& s) { thumbnail(s, "rgb_8192.png"); });
  reg("thumbnail/direct_bicubic_gray_8192", thumbnail_direct);
  reg("encode/png_rgb_8192", [](benchmark::State& s) { encode(s, image::Format::PNG); });
  reg("encode/png_rgb_8192_1thread", [](benchmark::State& s) { encode_png_threads(s, 1); });
  reg("encode/libpng_level6_rgb_8192", encode_libpng);
  reg("encode/jpeg_rgb_8192", [](benchmark::State& s) { encode(s, image::Format::JPEG); });
  reg("encode/tga_rgb_8192", [](benchmark::State& s) { encode(s, image::Format::TGA); });
  reg("encode/tiff_rgb_8192", [](benchmark::State& s) { encode(s, image::Format::TIFF); });
  reg("encode/bmp_rgb_8192", [](benchmark::State& s) { encode(s, image::Format::BMP); });
  benchmark::AddCustomContext("threads", std::to_string(engine::worker_threads()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
