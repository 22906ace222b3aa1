#include "ui/labeled_button.h"

#include "tk/pointer_input.h"

namespace varnello::ui {

LabeledButton::LabeledButton(tk::Interp& tk, const std::string& path, Params params)
    : tk::Widget(tk, path),
      command_(std::move(params.command)),
      label_x_(params.label_x),
      label_y_(params.label_y),
      image_x_(params.width / 2.0),
      image_y_(params.height / 2.0),
      label_(tk, child("label")) {
  tk("canvas", path);
  if (!params.image.empty()) {
    bgimage_ = tk(path, "create", "image", image_x_, image_y_, "-image", params.image).to_int();
  }
  call_with(tk, {path, "configure", "-width", params.width, "-height", params.height}, params.canvas_options);
  call_with(tk, {"label", label_.path()}, params.label_style);

  for (const std::string& target : {path, label_.path()}) {
    bindings_.emplace_back(tk, tk::Binding::Params{.target = target, .event = "<ButtonPress-1>"}, [this](tk::Args) {
      click();
      return tk::Obj();
    });
    if (!params.double_click_acts) {
      bindings_.emplace_back(tk, tk::Binding::Params{.target = target, .event = "<Double-ButtonPress-1>"},
                             [this](tk::Args) {
                               click(false);
                               return tk::Obj();
                             });
    }
    bindings_.emplace_back(tk, tk::Binding::Params{.target = target, .event = "<ButtonRelease-1>"}, [this](tk::Args) {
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
  tk("place", label_.path(), "-x", label_x_, "-y", label_y_);
}

// Both looks are set to absolute places, never moved by a step: a release
// can be lost (a dialog that grabs the pointer before it comes swallows it),
// and the next press or release must still show the button right.
void LabeledButton::show_pressed(bool pressed) {
  const int d = pressed ? 1 : 0;
  tk()("place", "configure", label_.path(), "-x", label_x_ + d, "-y", label_y_ + d);
  if (bgimage_) (*this)("coords", *bgimage_, image_x_ + d, image_y_ + d);
}

void LabeledButton::click(bool acts) {
  show_pressed(true);
  if (acts) {
    const int number = ++next_timer_;
    timers_.emplace(number, tk::Timer::after(tk(), 100, {run_command_.name(), number}));
  }
  tk()("raise", label_.path());
}

void LabeledButton::release() { show_pressed(false); }

void LabeledButton::run_command() {
  if (command_) command_();
}

void LabeledButton::settle() {
  if (!tk::pointer_button_down(tk(), 1)) show_pressed(false);
}

}  // namespace varnello::ui
