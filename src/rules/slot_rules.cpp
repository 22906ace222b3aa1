/*
 * Turns a name's ending or a caught exception into the warning to show, with nullopt meaning the
 * name is accepted.
 */
#include "rules/slot_rules.h"

#include "image/codec.h"
#include "image/endings.h"

namespace varnello::rules {

std::optional<Warning> source_refusal(std::string_view path) {
  if (image::has_accepted_ending(path)) return std::nullopt;
  return UNSUPPORTED_FILE_TYPE;
}

std::optional<Warning> export_refusal(std::string_view path) {
  if (image::has_accepted_ending(path)) return std::nullopt;
  return UNSUPPORTED_EXPORT;
}

bool is_model_refusal(const std::exception& e) {
  // The pointer form yields null for other exception types, where a reference cast would throw.
  return dynamic_cast<const image::UnsupportedModeError*>(&e) != nullptr;
}

Warning loading_warning(const std::exception& e) {
  if (is_model_refusal(e)) return UNSUPPORTED_MODEL;
  return {LOADING_TITLE, e.what()};
}

}  // namespace varnello::rules
