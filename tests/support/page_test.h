// The real main window under the test's X server, with the zenity
// stand-in answering, and ways to drive the converter page as a user does.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gui_helpers.h"
#include "ui/app.h"

namespace varnello::testing {

// Puts the zenity stand-in first on PATH (before the page probes for it),
// or leaves no zenity on PATH at all so that Tk's dialogs are used.
class DialogProgram {
 public:
  DialogProgram(const std::filesystem::path& log, bool zenity) : old_path_(std::getenv("PATH")) {
    setenv("PATH", zenity ? (std::string(VARNELLO_ZENITY_STANDIN) + ":" + old_path_).c_str() : "/nonexistent", 1);
    setenv("VARNELLO_ZENITY_LOG", log.c_str(), 1);
    unsetenv("VARNELLO_ZENITY_REPLY");
    unsetenv("VARNELLO_ZENITY_STATUS");
    unsetenv("VARNELLO_ZENITY_ERROR");
  }
  // Once the page has chosen its dialogs, the rest of PATH is wanted back.
  void restore() { setenv("PATH", zenity_path_or_old().c_str(), 1); }
  ~DialogProgram() { setenv("PATH", old_path_.c_str(), 1); }

 private:
  std::string zenity_path_or_old() const {
    const std::string now = std::getenv("PATH");
    return now == "/nonexistent" ? old_path_ : now;
  }
  std::string old_path_;
};

class PageTest : public ::testing::Test {
 protected:
  explicit PageTest(bool zenity = true)
      : dialogs_program(dir / "zenity.log", zenity), app(tk), page(app.converter_page()) {
    dialogs_program.restore();
    tk.update();
  }

  std::string slot(const std::string& channel) { return page.channel_button(channel).path(); }
  std::string slot_image(const std::string& channel) { return tk(slot(channel), "cget", "-image").str(); }
  std::string icon(const std::string& name) { return page.icon_set()[name]; }

  // Calls the slot's drop handler as tkdnd does, with the drop text.
  std::string drop(const std::string& channel, const std::string& data) {
    const std::string script = tk("bind", slot(channel), "<<Drop>>").str();
    return tk(script.substr(0, script.find(' ')), data).str();
  }
  // A path as tkdnd hands it over: a Tcl list of one.
  std::string drop_file(const std::string& channel, const std::filesystem::path& file) {
    return drop(channel, tk::Obj::list({file.string()}).str());
  }

  // Presses and releases a canvas button and lets its delayed action run.
  void press(const std::string& widget) {
    tk("event", "generate", widget, "<ButtonPress-1>", "-x", 10, "-y", 10);
    tk("event", "generate", widget, "<ButtonRelease-1>", "-x", 10, "-y", 10);
    pump(tk, std::chrono::milliseconds(200));
  }
  // Invokes a button from the event loop, as a click does: a failing
  // command goes to the background-error report.
  void click(const std::string& button) {
    tk("after", "idle", tk::Obj::list({button, "invoke"}));
    tk.update();
  }
  void convert() { press(page.child("convert_button")); }
  void answer(const std::string& reply, int status = 0, const std::string& error = {}) {
    setenv("VARNELLO_ZENITY_REPLY", reply.c_str(), 1);
    setenv("VARNELLO_ZENITY_STATUS", std::to_string(status).c_str(), 1);
    if (error.empty()) unsetenv("VARNELLO_ZENITY_ERROR");
    else setenv("VARNELLO_ZENITY_ERROR", error.c_str(), 1);
  }
  void export_to(const std::string& reply) {
    answer(reply);
    press(page.child("export_button"));
  }

  // zenity calls after the start-up probe.
  std::vector<std::vector<std::string>> dialogs() {
    auto calls = recorded_calls(dir / "zenity.log");
    if (!calls.empty() && calls.front() == std::vector<std::string>{"--version"}) calls.erase(calls.begin());
    return calls;
  }

  TempDir dir;
  DialogProgram dialogs_program;
  tk::Interp tk{"varnello"};
  ui::App app;
  ui::ConverterWidget& page;
};

}  // namespace varnello::testing
