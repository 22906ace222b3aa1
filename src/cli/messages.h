// What varnello-pack and its batch say when something fails: every text
// names the file or option and the reason, and what is accepted where that
// helps. The converter page keeps its own texts (rules/warnings.h).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/presets.h"

namespace varnello::cli {

inline constexpr std::string_view PACK_COMMAND = "varnello-pack";
inline constexpr std::string_view BATCH_COMMAND = "varnello-pack batch";

// "COMMAND: why" and the line that says where the help is; exit status 2.
std::string usage_error_text(std::string_view command, std::string_view why);
// "COMMAND: why"; exit status 1.
std::string failure_text(std::string_view command, std::string_view why);

// Lists of what a value may be, as the texts below give them.
std::string endings_text(std::span<const std::string_view> endings);  // ".png .tga"
std::string preset_names_text();                                      // "orm, ordp, ..."
std::string size_names_text();                                        // "default, 256x256, ..."

// Names the built-in presets and the studio file's.
std::string unknown_preset(std::string_view name, std::span<const engine::Preset> studio = {});
std::string unknown_size(std::string_view text);

// A source whose ending is not one of `endings` (compared in their case).
std::string unread_file_type(std::string_view file, std::span<const std::string_view> endings);
// An output whose ending selects no format.
std::string unwritten_file_type(std::string_view file);
// A source that could not be read, an output that could not be written:
// `why` is the image layer's text, which names the file and may start with it.
std::string read_failure(std::string_view why);
std::string write_failure(std::string_view why);
// A source the plain packing refuses for its colour model; `why` is the
// image layer's text, which names the file.
std::string plain_model_refusal(std::string_view why);

}  // namespace varnello::cli
