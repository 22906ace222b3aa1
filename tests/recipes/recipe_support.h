// Runs the built varnello-pack and reads its outputs back with decoders of
// its own (Pillow, a zlib-only PNG reader, libtiff), never the program's.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "pack_program.h"
#include "pillow.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace varnello::testing {

struct Outcome {
  int code = -1;
  std::string err;
};

struct ReadBack {
  int width = 0, height = 0, channels = 0, bits = 0;
  std::vector<std::string> chunks;  // PNG chunk names, or "-"
  std::vector<long> samples;
};

inline ReadBack parse_listing(const std::string& text) {
  std::istringstream in(text);
  ReadBack r;
  in >> r.width >> r.height >> r.channels >> r.bits;
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  std::istringstream names(line);
  for (std::string n; names >> n;) r.chunks.push_back(n);
  for (long v; in >> v;) r.samples.push_back(v);
  return r;
}

inline std::string python_helper(const std::vector<std::string>& args) {
  std::vector<std::string> full = {IMAGE_IO_PY};
  full.insert(full.end(), args.begin(), args.end());
  return run_python(full);
}

// Pillow writes a w x h image of `mode` with these samples, row by row.
// The samples go through a file: large images exceed the argument limit.
template <typename T>
void write_input(const std::filesystem::path& path, const std::string& mode, int w, int h, const std::vector<T>& samples) {
  std::filesystem::path list = path;
  list += ".samples";
  std::ostringstream text;
  text.precision(9);
  for (T v : samples) text << v << "\n";
  write_file(list, text.str());
  python_helper({"write", path.string(), mode, std::to_string(w), std::to_string(h), std::string("@").append(list.string())});
  std::filesystem::remove(list);
}

inline ReadBack read_back(const std::filesystem::path& path) { return parse_listing(python_helper({"read", path.string()})); }

// Its exit status and error output; threads as for run_pack.
inline Outcome pack(const std::vector<std::string>& args, int threads = 0) {
  const auto r = run_pack(args, threads);
  return {r.status, r.err};
}

}  // namespace varnello::testing
