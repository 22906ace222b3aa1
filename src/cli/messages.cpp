/*
 * Builds the error and usage texts as strings; nothing here prints or exits. The lists of accepted
 * values are put together on each call from the presets, size names and endings themselves, so an
 * entry added there shows up in the messages. The usage and failure texts add the command's name
 * and the final newline, which the other texts come without.
 */
#include "cli/messages.h"

#include <vector>

#include "cli/option_reader.h"
#include "cli/size_option.h"
#include "engine/presets.h"
#include "image/endings.h"

namespace varnello::cli {

std::string usage_error_text(std::string_view command, std::string_view why) {
  return std::string(command) + ": " + std::string(why) + "\nTry '" + std::string(command) + " --help'.\n";
}

std::string failure_text(std::string_view command, std::string_view why) {
  return std::string(command) + ": " + std::string(why) + "\n";
}

std::string endings_text(std::span<const std::string_view> endings) { return image::spaced(endings); }

std::string preset_names_text() {
  std::string names;
  for (const engine::Preset& p : engine::presets()) names.append(names.empty() ? "" : ", ").append(p.name);
  return names;
}

std::string size_names_text() {
  // The fixed first name lets each size bring its own comma.
  std::string names = "default";
  for (const std::string& s : size_option_names()) names += ", " + s;
  return names;
}

std::string unknown_preset(std::string_view name, std::span<const engine::Preset> studio) {
  // Built-in names go in before the studio's, and nearest keeps the earlier of two equally near
  // ones, so a built-in name wins a tie.
  std::vector<std::string> names;
  for (const engine::Preset& p : engine::presets()) names.emplace_back(p.name);
  std::string listed = preset_names_text();
  for (const engine::Preset& p : studio) {
    names.emplace_back(p.name);
    listed += ", " + p.name;
  }
  std::string text = "unknown preset " + std::string(name);
  if (const std::string near = nearest(name, names); !near.empty()) text += "; did you mean " + near + "?";
  return text + " (presets: " + listed + ")";
}

std::string unknown_size(std::string_view text) {
  return "unknown size " + std::string(text) + "; -s takes default or WxH, each side 1 to " + std::to_string(MAX_SIDE) +
         " (the page's sizes: " + size_names_text() + ")";
}

std::string unread_file_type(std::string_view file, std::span<const std::string_view> endings) {
  return "cannot read '" + std::string(file) + "': file type not supported; the endings read are " +
         endings_text(endings) + ", in this letter case";
}

std::string unwritten_file_type(std::string_view file) {
  return "cannot write '" + std::string(file) + "': the ending selects the format, one of " +
         endings_text(image::TYPES);
}

namespace {

// Adds the verb only when why opens with a quote, taken as the start of a file name: "'a.png': no
// such file" becomes "cannot read 'a.png': no such file". Text that starts otherwise passes
// unchanged.
std::string with_verb(std::string_view verb, std::string_view why) {
  return why.starts_with('\'') ? std::string(verb) + " " + std::string(why) : std::string(why);
}

}  // namespace

std::string read_failure(std::string_view why) { return with_verb("cannot read", why); }

std::string write_failure(std::string_view why) { return with_verb("cannot write", why); }

std::string plain_model_refusal(std::string_view why) {
  return read_failure(why) +
         "; the sources read are 1-bit, grayscale, palette, CMYK and RGB images, and 16-bit, float and "
         "OpenEXR ones";
}

}  // namespace varnello::cli
