// A Tk widget by its path, with its widget command at hand.
#pragma once

#include <string>
#include <utility>

#include "tk/interp.h"

namespace varnello::tk {

class Widget {
 public:
  Widget(Interp& tk, std::string path) : tk_(&tk), path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  Interp& tk() const { return *tk_; }

  // "path word...": the widget's own command.
  template <class... Words>
  Obj operator()(Words&&... words) const {
    return (*tk_)(path_, std::forward<Words>(words)...);
  }
  template <class... Words>
  void configure(Words&&... options) const {
    (*tk_)(path_, "configure", std::forward<Words>(options)...);
  }
  Obj cget(const std::string& option) const { return (*tk_)(path_, "cget", option); }

  // The path of a child named name.
  std::string child(const std::string& name) const { return path_ == "." ? "." + name : path_ + "." + name; }

 private:
  Interp* tk_;
  std::string path_;
};

}  // namespace varnello::tk
