// varnello-pack: packs up to three images into the R, G and B channels of one
// image from the command line, with the same rules as the converter page;
// and builds maps from recipes and engine presets.
#include <iostream>
#include <string_view>
#include <vector>

#include "cli/pack_command.h"
#include "image/temporary_files.h"

int main(int argc, char** argv) {
  varnello::image::remove_temporaries_on_signals();
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return varnello::cli::run_pack_command(args, std::cout, std::cerr);
}
