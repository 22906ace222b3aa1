#include "ui/dialogs.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "image/formats.h"
#include "platform/process.h"
#include "tk/after_first_paint.h"
#include "tk/pointer_input.h"
#include "tk/utf8.h"

namespace varnello::ui {
namespace {

// Holds the busy flag up for as long as a dialog function runs, whichever
// way it leaves.
class BusyGuard {
 public:
  explicit BusyGuard(bool& flag) : flag_(&flag) { *flag_ = true; }
  ~BusyGuard() { release(); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  void release() { *flag_ = false; }

 private:
  bool* flag_;
};

std::string decode_utf8(std::string bytes) {
  if (!tk::is_valid_utf8(bytes)) throw std::runtime_error("zenity answered with text that is not valid UTF-8");
  return bytes;
}

// zenity's file filters, a format each: "JPG images|*.jpg *.jpeg".
std::vector<std::string> zenity_filters() {
  std::vector<std::string> filters;
  for (const image::FormatRow& format : image::FORMATS) {
    std::string filter(format.zenity_label);
    char joint = '|';
    for (std::string_view ending : format.endings) {
      filter.append(1, joint).append("*").append(ending);
      joint = ' ';
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// zenity was there when the page was built and has gone since.
class ZenityGone : public std::runtime_error {
 public:
  ZenityGone() : std::runtime_error("cannot show the dialog: zenity is no longer found on PATH") {}
};

platform::ProcessResult run_zenity(const std::vector<std::string>& args, platform::Output output) {
  platform::ProcessResult result = platform::run_process("zenity", args, output);
  if (result.not_found) throw ZenityGone();
  return result;
}

// Clicks that arrived while zenity was open were aimed at it: none of them
// may reach our windows once it has closed, whichever way it ended.
class ClicksForTheDialog {
 public:
  explicit ClicksForTheDialog(tk::Interp& tk) : tk_(tk) {}
  ~ClicksForTheDialog() { tk::discard_queued_clicks(tk_); }
  ClicksForTheDialog(const ClicksForTheDialog&) = delete;
  ClicksForTheDialog& operator=(const ClicksForTheDialog&) = delete;

 private:
  tk::Interp& tk_;
};

// A toolkit dialog's call, answering none instead of an error when the main
// window was closed under it: the dialog went with the window, and its
// clean-up fails on what is gone.
template <class Call>
PopupResult unless_window_closed(tk::Interp& tk, Call&& call) {
  try {
    return call();
  } catch (const tk::TclError&) {
    if (!tk.has_main_window()) return std::nullopt;
    throw;
  }
}

void zenity_warning(const std::string& title, const std::string& text) {
  run_zenity({"--warning", "--title", title, "--text", text}, platform::Output::Inherit);
}

// Tk's file types, {{"JPG files" {first second}} ...}: each ending as
// prefix + ending, in the format table's order.
tk::Obj file_types(const std::string& prefix) {
  std::vector<tk::Obj> list;
  for (const image::FormatRow& format : image::FORMATS) {
    std::vector<tk::Obj> words;
    for (std::string_view ending : format.endings) words.emplace_back(prefix + std::string(ending));
    list.push_back(tk::Obj::list({tk::Obj(format.toolkit_label), tk::Obj::list(words)}));
  }
  return tk::Obj::list(list);
}

// "zenity --version", run once. It takes zenity a quarter second or more
// and the window need not wait for it: it starts once the window has first
// been drawn, or with the first dialog if that comes sooner, and only a
// dialog waits for its end.
class VersionProbe {
 public:
  VersionProbe(tk::Interp& tk, std::filesystem::path program) : program_(std::move(program)) {
    try {
      after_paint_.emplace(tk, ".", [this] { start(); });
    } catch (const tk::TclError&) {
      // No main window to wait for: the first dialog starts the probe.
    }
  }
  void wait() {
    start();
    process_->wait();
  }

 private:
  void start() {
    if (!process_) process_.emplace(program_.string(), std::vector<std::string>{"--version"});
  }

  std::filesystem::path program_;
  std::optional<platform::StartedProcess> process_;
  std::optional<tk::AfterFirstPaint> after_paint_;  // last: gone before what it uses
};

}  // namespace

PopupResult zenity_popup(bool& busy, const std::string& mode, const std::string& title, const std::string& text) {
  BusyGuard guard(busy);
  if (mode == popup_mode_name(PopupMode::Warning)) {
    zenity_warning(title, text);
    return std::nullopt;
  }
  std::vector<std::string> args;
  if (mode == popup_mode_name(PopupMode::OpenFile)) {
    args = {"--file-selection", "--title", title};
    for (const std::string& filter : zenity_filters()) {
      args.push_back("--file-filter");
      args.push_back(filter);
    }
  } else if (mode == popup_mode_name(PopupMode::SaveFile)) {
    args = {"--file-selection", "--save", "--title", title};
  } else {
    throw std::invalid_argument("Invalid mode value");
  }
  platform::ProcessResult answer = run_zenity(args, platform::Output::Capture);
  if (answer.status != 0) {
    // The error message is a dialog of its own, not part of this one.
    guard.release();
    if (answer.status == 1) return std::nullopt;
    zenity_warning("An unexpected error ocurred",
                   "Error code " + std::to_string(answer.status) + ":\n" + decode_utf8(std::move(answer.err)));
    return std::nullopt;
  }
  std::string path = decode_utf8(std::move(answer.out));
  if (path.ends_with('\n')) path.pop_back();
  return path;
}

PopupResult toolkit_popup(tk::Interp& tk, bool& busy, const std::string& mode, const std::string& title,
                          const std::string& text) {
  BusyGuard guard(busy);
  if (mode == popup_mode_name(PopupMode::Warning)) {
    return unless_window_closed(tk, [&]() -> PopupResult {
      tk("tk_messageBox", "-parent", ".", "-icon", "warning", "-type", "ok", "-title", title, "-message", text);
      return std::nullopt;
    });
  }
  if (mode == popup_mode_name(PopupMode::OpenFile)) {
    return unless_window_closed(tk, [&]() -> PopupResult {
      return tk("tk_getOpenFile", "-parent", ".", "-title", title, "-defaultextension", ".jpg", "-filetypes",
                file_types("")).str();
    });
  }
  if (mode == popup_mode_name(PopupMode::SaveFile)) {
    // Here the patterns are globs ("*.jpg"). A name typed without an ending
    // must come back so that the export refuses it. Tk appends the default
    // extension to such a name: "*.*" makes it the glob filter "name*.*" and
    // the dialog stays open, and with no default extension at all Tk takes
    // ".jpg" from the first file type. "." is appended as is and leaves a
    // name no accepted ending matches.
    return unless_window_closed(tk, [&]() -> PopupResult {
      return tk("tk_getSaveFile", "-parent", ".", "-title", title, "-defaultextension", ".", "-filetypes",
                file_types("*")).str();
    });
  }
  throw std::invalid_argument("Invalid mode value");
}

Popup choose_popup(tk::Interp& tk, bool& busy) {
  std::optional<std::filesystem::path> zenity = platform::find_program("zenity");
  if (!zenity) {
    return [&tk, &busy](const std::string& mode, const std::string& title, const std::string& text) {
      return toolkit_popup(tk, busy, mode, title, text);
    };
  }
  auto probe = std::make_shared<VersionProbe>(tk, std::move(*zenity));
  return [&tk, &busy, probe](const std::string& mode, const std::string& title, const std::string& text) {
    probe->wait();
    const ClicksForTheDialog clicks(tk);
    try {
      return zenity_popup(busy, mode, title, text);
    } catch (const ZenityGone&) {
      if (mode != popup_mode_name(PopupMode::Warning)) throw;
      // zenity is what failed: the toolkit's own box tells what was to be told.
      return toolkit_popup(tk, busy, mode, title, text);
    }
  };
}

}  // namespace varnello::ui
