// The zenity stand-in (zenity-standin/zenity) driven through its
// environment: where it records its calls and what it answers.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "gui_helpers.h"
#include "temp_dir.h"

namespace varnello::testing {

class ZenityStandin {
 public:
  // The stand-in goes first on PATH, or with on_path false PATH holds no
  // zenity at all (see without_zenity_done()).
  explicit ZenityStandin(bool on_path = true) : old_path_(std::getenv("PATH")) {
    std::filesystem::create_directory(files_ / "reply");
    setenv("PATH", on_path ? (folder().string() + ":" + old_path_).c_str() : NO_ZENITY, 1);
    setenv("VARNELLO_ZENITY_LOG", (files_ / "log").c_str(), 1);
    setenv("VARNELLO_ZENITY_REPLY", (files_ / "reply").c_str(), 1);
  }
  ~ZenityStandin() {
    setenv("PATH", old_path_.c_str(), 1);
    for (const char* name : {"VARNELLO_ZENITY_LOG", "VARNELLO_ZENITY_REPLY", "VARNELLO_ZENITY_NOTIFY"}) unsetenv(name);
  }
  ZenityStandin(const ZenityStandin&) = delete;
  ZenityStandin& operator=(const ZenityStandin&) = delete;

  static std::filesystem::path folder() { return VARNELLO_ZENITY_STANDIN; }
  static std::filesystem::path program() { return folder() / "zenity"; }

  // A PATH without zenity is wanted only while a page chooses its dialogs;
  // after that the rest of PATH comes back.
  void without_zenity_done() {
    if (std::getenv("PATH") == std::string(NO_ZENITY)) setenv("PATH", old_path_.c_str(), 1);
  }

  // What every later call prints (byte for byte) and ends with.
  void answer(const std::string& out, const std::string& err = {}, int status = 0) {
    write_file(files_ / "reply" / "out", out);
    write_file(files_ / "reply" / "err", err);
    write_file(files_ / "reply" / "status", std::to_string(status));
  }
  // Each later dialog stays open this long before it answers, as one the
  // user takes time over.
  void stay_open(const std::string& seconds) { write_file(files_ / "reply" / "seconds", seconds); }
  // Each later call sends SIGUSR1 to the program before it answers.
  void notify() { setenv("VARNELLO_ZENITY_NOTIFY", "1", 1); }

  // The argument vector of every call so far, in order.
  std::vector<std::vector<std::string>> calls() const { return recorded_calls(files_ / "log"); }
  void forget_calls() const { std::filesystem::remove(files_ / "log"); }

 private:
  static constexpr const char* NO_ZENITY = "/nonexistent";
  TempDir files_;
  std::string old_path_;
};

}  // namespace varnello::testing
