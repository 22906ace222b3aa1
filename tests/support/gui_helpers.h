// Small helpers for driving the program's widgets in a test.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "temp_dir.h"
#include "tk/interp.h"

namespace varnello::testing {

// Pumps Tk events until done() holds or the time is up; returns done().
inline bool wait_until(tk::Interp& tk, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    tk.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One option of a widget's grid placement.
inline std::string grid_option(tk::Interp& tk, const std::string& widget, const std::string& option) {
  const auto words = tk("grid", "info", widget).elements();
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
    if (words[i].str() == option) return words[i + 1].str();
  }
  return {};
}

// Letters in order, for comparing sticky sides, which Tk reports in its own order.
inline std::string sorted(std::string s) {
  std::sort(s.begin(), s.end());
  return s;
}

// Keeps the event loop running for a while; every timer due in that span
// has run when it returns, even if the process got no time near its end.
inline void pump(tk::Interp& tk, std::chrono::milliseconds span) {
  wait_until(tk, [] { return false; }, span);
  tk.update();
}

// Runs fn from the event loop once window exists and is mapped, while a
// modal dialog waits for the user; once, however late the loop comes round.
inline void when_shown(tk::Interp& tk, const std::string& window, std::function<void()> fn) {
  auto name = std::make_shared<std::string>();
  *name = tk.add_command([&tk, window, fn, name](tk::Args) {
    if (tk.exists(window) && tk("winfo", "ismapped", window).to_bool()) {
      fn();
    } else {
      tk("after", 50, *name);
    }
    return tk::Obj();
  });
  tk("after", 100, *name);
}

// The argument vectors a stand-in program recorded, one vector per call
// (arguments ended by NUL, calls by \036); none when it never ran.
inline std::vector<std::vector<std::string>> recorded_calls(const std::filesystem::path& file) {
  std::vector<std::vector<std::string>> calls;
  if (!std::filesystem::exists(file)) return calls;
  std::vector<std::string> current;
  std::string arg;
  for (const char c : read_file(file)) {
    if (c == '\0') {
      current.push_back(arg);
      arg.clear();
    } else if (c == '\036') {
      calls.push_back(current);
      current.clear();
    } else {
      arg += c;
    }
  }
  return calls;
}


}  // namespace varnello::testing
