#include "ui/miscellaneous.h"

namespace varnello::ui {

LabeledButton::LabeledButton(tk::Interp& tk, const std::string& path, int width, int height, const std::string& image,
                             std::function<void()> command_, Options labelstyle, int x, int y, Options options)
    : tk::Widget(tk, path),
      command(std::move(command_)),
      label_x(x),
      label_y(y),
      image_x(width / 2.0),
      image_y(height / 2.0),
      label(tk, child("label")) {
  tk("canvas", path);
  if (!image.empty()) {
    bgimage = tk(path, "create", "image", image_x, image_y, "-image", image).to_int();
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

// Both looks are set to absolute places, never moved by a step: a release
// can be lost (a dialog that grabs the pointer before it comes swallows it),
// and the next press or release must still show the button right.
void LabeledButton::show_pressed(bool pressed) {
  const int d = pressed ? 1 : 0;
  tk()("place", "configure", label.path(), "-x", label_x + d, "-y", label_y + d);
  if (bgimage) (*this)("coords", *bgimage, image_x + d, image_y + d);
}

void LabeledButton::click() {
  show_pressed(true);
  const int number = ++next_timer_;
  timers_[number] = tk()("after", 100, tk::Obj::list({run_command_, number})).str();
  tk()("raise", label.path());
}

void LabeledButton::release() { show_pressed(false); }

void LabeledButton::run_command() {
  if (command) command();
}

}  // namespace varnello::ui
