#include "ui/miscellaneous.h"

namespace varnello::ui {

LabeledButton::LabeledButton(tk::Interp& tk, const std::string& path, int width, int height, const std::string& image,
                             std::function<void()> command_, Options labelstyle, int x, int y, Options options)
    : tk::Widget(tk, path), command(std::move(command_)), label_x(x), label_y(y), label(tk, child("label")) {
  tk("canvas", path);
  if (!image.empty()) {
    bgimage = tk(path, "create", "image", width / 2.0, height / 2.0, "-image", image).to_int();
  }
  call_with(tk, {path, "configure", "-width", width, "-height", height}, options);
  call_with(tk, {"label", label.path()}, labelstyle);

  const auto add = [&](std::function<void()> fn) {
    commands_.push_back(tk.add_action(std::move(fn)));
    return commands_.back();
  };
  const std::string on_click = add([this] { click(); });
  const std::string on_release = add([this] { release(); });
  for (const std::string& target : {path, label.path()}) {
    tk("bind", target, "<ButtonPress-1>", on_click);
    tk("bind", target, "<ButtonRelease-1>", on_release);
  }
  // Each timer passes its own number, so that a fired one leaves the list.
  run_command_ = tk.add_command([this](tk::Args args) {
    if (!args.empty()) timers_.erase(tk::Obj(args[0]).to_int());
    run_command();
    return tk::Obj();
  });
  commands_.push_back(run_command_);
  tk("place", label.path(), "-x", label_x, "-y", label_y);
}

LabeledButton::~LabeledButton() {
  try {
    for (const auto& [number, id] : timers_) tk()("after", "cancel", id);
    for (const std::string& name : commands_) tk()("rename", name, "");
  } catch (const tk::TclError&) {
    // The interpreter is already going away; nothing is left to run.
  }
}

void LabeledButton::click() {
  tk()("place", "configure", label.path(), "-x", label_x + 1, "-y", label_y + 1);
  if (bgimage) (*this)("move", *bgimage, 1, 1);
  const int number = ++next_timer_;
  timers_[number] = tk()("after", 100, tk::Obj::list({run_command_, number})).str();
  tk()("raise", label.path());
}

void LabeledButton::release() {
  tk()("place", "configure", label.path(), "-x", label_x, "-y", label_y);
  if (bgimage) (*this)("move", *bgimage, -1, -1);
}

void LabeledButton::run_command() {
  if (command) command();
}

}  // namespace varnello::ui
