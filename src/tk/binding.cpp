#include "tk/binding.h"

#include <cctype>
#include <stdexcept>
#include <utility>

namespace varnello::tk {
namespace {

// Only Tk's tokens, never a value, go into the script Tk reads.
void check_token(const std::string& token) {
  const bool ok = token.size() == 2 && token[0] == '%' &&
                  (std::isalpha(static_cast<unsigned char>(token[1])) || token[1] == '#');
  if (!ok) throw std::invalid_argument("not a substitution of bind: \"" + token + "\"");
}

}  // namespace

Binding::Binding(Interp& tk, Params params, Command fn) : tk_(&tk), params_(std::move(params)) {
  for (const std::string& token : params_.substitutions) check_token(token);
  command_ = OwnedCommand(tk, std::move(fn));
  script_ = command_.name();
  for (const std::string& token : params_.substitutions) script_ += " " + token;
  if (params_.then_break) script_ += "; break";
  tk("bind", params_.target, params_.event, script_);
}

void Binding::unbind() noexcept {
  if (!command_) return;
  try {
    Interp& tk = *tk_;
    if (tk("bind", params_.target, params_.event).str() == script_) tk("bind", params_.target, params_.event, "");
  } catch (...) {
    // The window is gone, and its bindings with it.
  }
}

}  // namespace varnello::tk
