// What the converter page and varnello-pack decide about a source or an
// export name before any window or file is involved.
#pragma once

#include <exception>
#include <optional>
#include <string_view>

#include "rules/warnings.h"

namespace varnello::rules {

// The warning for a source name whose ending is not accepted, or nullopt.
std::optional<Warning> source_refusal(std::string_view path);

// The warning for an export name whose ending is not accepted, or nullopt.
std::optional<Warning> export_refusal(std::string_view path);

// True when reading failed because the source's colour model is not
// accepted: the one reading failure the page warns about.
bool is_model_refusal(const std::exception& e);

// The warning for a source that could not be read: the model refusal, or
// else the loading title over e's own text, which it views (use it while
// e lives).
Warning loading_warning(const std::exception& e);

}  // namespace varnello::rules
