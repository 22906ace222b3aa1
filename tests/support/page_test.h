// The real main window under the test's X server, with the zenity
// stand-in answering, and ways to drive the converter page as a user does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui_helpers.h"
#include "ui/app.h"
#include "window_manager.h"
#include "zenity_standin.h"

namespace varnello::testing {

// The zenity stand-in is first on PATH when the page probes for it, or
// with zenity false there is no zenity at all, so that Tk's dialogs are used.
// With window_manager, openbox manages the screen before the window opens.
class PageTest : public ::testing::Test {
 protected:
  explicit PageTest(bool zenity = true, bool window_manager = false)
      : window_manager_(window_manager ? std::make_unique<WindowManager>() : nullptr),
        zenity_standin(zenity),
        app(tk),
        page(app.converter_page()) {
    zenity_standin.without_zenity_done();
    tk.update();
    // The window manager maps the window in its own time; events sent to
    // it before then are lost.
    if (window_manager_) {
      EXPECT_TRUE(wait_until(tk, [this] { return tk("winfo", "viewable", ".").to_bool(); }));
    }
  }

  std::string slot(const std::string& channel) { return page.channel_button(channel).path(); }
  std::string slot_image(const std::string& channel) { return tk(slot(channel), "cget", "-image").str(); }
  std::string icon(const std::string& name) { return page.icon_set()[name]; }

  // Calls the slot's drop handler as tkdnd does, with the drop text.
  std::string drop(const std::string& channel, const std::string& data) {
    // The slots take drops once the window has been drawn.
    const auto bound = [&] { return tk("bind", slot(channel), "<<Drop>>").str(); };
    EXPECT_TRUE(wait_until(tk, [&] { return !bound().empty(); }));
    const std::string script = bound();
    return tk(script.substr(0, script.find(' ')), data).str();
  }
  // A path as tkdnd hands it over: a Tcl list of one.
  std::string drop_file(const std::string& channel, const std::filesystem::path& file) {
    return drop(channel, tk::Obj::list({file.string()}).str());
  }

  // Presses and releases a canvas button and lets its delayed action run.
  // Each press a second after the last one, as Tk counts time: never the
  // second click of a double-click.
  void press(const std::string& widget) {
    press_time_ += 1000;
    tk("event", "generate", widget, "<ButtonPress-1>", "-x", 10, "-y", 10, "-time", press_time_);
    tk("event", "generate", widget, "<ButtonRelease-1>", "-x", 10, "-y", 10, "-time", press_time_ + 50);
    pump(tk, std::chrono::milliseconds(200));
  }
  // A double-click as Tk sees it: two presses 150 ms apart.
  void double_press(const std::string& widget) {
    press_time_ += 1000;
    for (const int at : {0, 150}) {
      tk("event", "generate", widget, "<ButtonPress-1>", "-x", 10, "-y", 10, "-time", press_time_ + at);
      tk("event", "generate", widget, "<ButtonRelease-1>", "-x", 10, "-y", 10, "-time", press_time_ + at + 50);
    }
    pump(tk, std::chrono::milliseconds(200));
  }
  // Invokes a button from the event loop, as a click does: a failing
  // command goes to the background-error report.
  void click(const std::string& button) {
    tk("after", "idle", tk::Obj::list({button, "invoke"}));
    tk.update();
  }
  void convert() { press(page.child("convert_button")); }
  // A chooser's answer: the path on a line, as zenity prints it.
  void answer(const std::string& reply, int status = 0, const std::string& error = {}) {
    zenity_standin.answer(reply + "\n", error, status);
  }
  void export_to(const std::string& reply) {
    answer(reply);
    press(page.child("export_button"));
  }

  // zenity calls after the start-up probe.
  std::vector<std::vector<std::string>> dialogs() {
    auto calls = zenity_standin.calls();
    if (!calls.empty() && calls.front() == std::vector<std::string>{"--version"}) calls.erase(calls.begin());
    return calls;
  }

  long press_time_ = 1'000'000;
  std::unique_ptr<WindowManager> window_manager_;
  TempDir dir;
  ZenityStandin zenity_standin;
  tk::Interp tk{"varnello"};
  ui::App app;
  ui::ConverterWidget& page;
};

}  // namespace varnello::testing
