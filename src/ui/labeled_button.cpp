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

  for (const std::string& target : {path, label.path()}) {
    bindings_.emplace_back(tk, tk::Binding::Spec{.target = target, .event = "<ButtonPress-1>"}, [this](tk::Args) {
      click();
      return tk::Obj();
    });
    bindings_.emplace_back(tk, tk::Binding::Spec{.target = target, .event = "<ButtonRelease-1>"}, [this](tk::Args) {
      release();
      return tk::Obj();
    });
  }
  // Each timer passes its own number, so that a fired one leaves the list.
  run_command_ = tk::OwnedCommand(tk, [this](tk::Args args) {
    if (!args.empty()) timers_.erase(tk::Obj(args[0]).to_int());
    run_command();
    return tk::Obj();
  });
  tk("place", label.path(), "-x", label_x, "-y", label_y);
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
  timers_.emplace(number, tk::Timer::after(tk(), 100, {run_command_.name(), number}));
  tk()("raise", label.path());
}

void LabeledButton::release() { show_pressed(false); }

void LabeledButton::run_command() {
  if (command) command();
}

}  // namespace varnello::ui
