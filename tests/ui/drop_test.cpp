// Real XDND drops from another process onto the slots, driven with XTEST
// input, as an artist drags files from a file manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "engine/packer.h"
#include "gui_helpers.h"
#include "pillow.h"
#include "platform/process.h"
#include "ui/app.h"
#include "zenity_standin.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// file:// URI with every byte outside the unreserved set escaped.
std::string file_uri(const fs::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

struct DropCase {
  std::string label;
  std::string channel;
  std::vector<std::string> names;  // files dropped together
  bool loads;
};

void PrintTo(const DropCase& c, std::ostream* out) { *out << c.label; }

class DropTest : public ::testing::TestWithParam<DropCase> {
 protected:
  DropTest() {
    app = std::make_unique<ui::App>(tk);
    tk.update();
  }

  // Drags the URIs from a source window below the main window onto the
  // slot, pumping our events meanwhile so the XDND exchange can happen.
  void drag_onto(const std::string& slot, const std::vector<std::string>& uris) {
    const int tx = tk("winfo", "rootx", slot).to_int() + 70, ty = tk("winfo", "rooty", slot).to_int() + 70;
    // $0 is the drag source script, $1 $2 the target point, $3 a file for
    // its output, the rest the URIs.
    // The source says "ready" once its window is up and "ended" once the
    // drop is done; both are waited for, so a slow machine only waits longer.
    std::vector<std::string> args = {"-c",
                                     "tx=$1; ty=$2; out=$3; shift 3; "
                                     "wish \"$0\" 20 600 \"$@\" > \"$out\" & src=$!; "
                                     "n=0; until grep -q ready \"$out\"; do sleep 0.1; n=$((n+1)); [ $n -lt 200 ] || exit 3; done; "
                                     "sleep 0.3; xdotool mousemove 60 640; sleep 0.2; xdotool mousedown 1; "
                                     "for i in 1 2 3 4 5 6 7 8 9 10; do "
                                     "xdotool mousemove $((60 + (tx - 60) * i / 10)) $((640 + (ty - 640) * i / 10)); "
                                     "sleep 0.05; done; "
                                     "xdotool mousemove_relative 1 1; sleep 0.1; xdotool mousemove_relative -- -1 -1; "
                                     "sleep 0.2; xdotool mouseup 1; "
                                     "n=0; until grep -q ended \"$out\"; do sleep 0.1; n=$((n+1)); [ $n -lt 100 ] || break; done; "
                                     "kill $src; rm -f \"$out\"",
                                     VARNELLO_DRAG_SOURCE, std::to_string(tx), std::to_string(ty),
                                     (dir / "drag_source.out").string()};
    args.insert(args.end(), uris.begin(), uris.end());
    auto driver = std::async(std::launch::async, [args] {
      return platform::run_process("sh", args, platform::Output::Capture);
    });
    while (driver.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) tk.update();
    const auto result = driver.get();
    ASSERT_EQ(result.status, 0) << result.err;
    testing::pump(tk, std::chrono::milliseconds(200));
  }

  TempDir dir;
  testing::ZenityStandin zenity_standin;
  tk::Interp tk{"varnello"};
  std::unique_ptr<ui::App> app;
};

TEST_P(DropTest, FileManagerDropReachesTheSlot) {
  const DropCase& c = GetParam();
  std::vector<std::string> uris;
  for (const std::string& name : c.names) {
    testing::make_image(dir / name, "L", 12, 9);
    uris.push_back(file_uri(dir / name));
  }
  ui::ConverterWidget& page = app->converter_page();
  const std::string slot = page.channel_button(c.channel).path();
  const std::string placeholder = tk(slot, "cget", "-image").str();
  ::testing::internal::CaptureStderr();
  drag_onto(slot, uris);
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (c.loads) {
    ASSERT_NE(page.channel_image(c.channel), nullptr) << err;
    EXPECT_EQ(page.channel_image(c.channel)->size(), (Size{12, 9}));
    EXPECT_NE(tk(slot, "cget", "-image").str(), placeholder);
  } else {
    EXPECT_EQ(page.channel_image(c.channel), nullptr);
    EXPECT_EQ(tk(slot, "cget", "-image").str(), placeholder);
    // Several files are one path that names no file: reported, not loaded.
    EXPECT_NE(err, "");
  }
  for (const auto& other : engine::CHANNELS) {
    if (other != c.channel) {
      EXPECT_EQ(page.channel_image(std::string(other)), nullptr) << other;
    }
  }
  EXPECT_FALSE(fs::exists("PWNED"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, DropTest,
    ::testing::Values(DropCase{"plain", "red", {"plain.png"}, true},
                      DropCase{"spaces", "green", {"with two spaces.png"}, true},
                      DropCase{"script_characters", "blue", {"we{ir}d [exec touch PWNED] $env(HOME).png"}, true},
                      DropCase{"unbalanced_brace", "red", {"open{brace.png"}, true},
                      DropCase{"non_ascii", "green", {"café ñ.png"}, true},
                      // Bytes that are not UTF-8 (a Latin-1 "ÿþ"): the file of exactly these bytes.
                      DropCase{"not_utf8", "blue", {"\xff\xfe bad.png"}, true},
                      DropCase{"two_files", "blue", {"one.png", "two.png"}, false}),
    [](const auto& test) { return test.param.label; });

}  // namespace
}  // namespace varnello
