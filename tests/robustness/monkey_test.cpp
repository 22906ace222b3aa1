// A seeded random user: drops, slot presses, clears, switches, size choices,
// converts, exports, page changes and raw clicks anywhere in the window but
// "Exit", with the zenity stand-in answering at random (files, cancel,
// errors). After every step the page must be consistent; at the end no
// temporary file is left and the window still answers.
//   VARNELLO_MONKEY_SEED     the seed (printed; when unset, a fixed one under
//                            CI=true so that a red run can be rerun, else random)
//   VARNELLO_MONKEY_ACTIONS  the number of steps (default 150)
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string_view>

#include "engine/packer.h"
#include "pillow.h"
#include "robust_gui.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;

unsigned long env_number(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::stoul(text) : fallback;
}

// CI's seed: a failure there must be reproducible from the log alone.
constexpr unsigned long CI_SEED = 20261218;

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

class MonkeyTest : public testing::PageTest {
 protected:
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random)];
  }
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

  // A random zenity answer to a chooser: a file, cancel, an error or nothing.
  void random_answer(const std::vector<std::string>& files) {
    switch (below(6)) {
      case 0: answer("", 1); break;
      case 1: answer("", 3 + below(250), "[exec touch PWNED] failed"); break;
      case 2: answer(""); break;
      default: answer(pick(files)); break;
    }
  }

  void check_page(const std::string& step) {
    ASSERT_FALSE(page.busy()) << step;
    ASSERT_TRUE(tk.exists(".")) << step;
    for (const auto c : engine::CHANNELS) {
      const std::string channel(c);
      const std::string shown = slot_image(channel);
      const bool white = tk("set", "::varnello::var(" + page.path() + ",switch_" + channel + ")").to_int() == 1;
      if (page.channel_image(channel) == nullptr) {
        ASSERT_EQ(shown, icon(white ? "ImageInput_Box_White" : "ImageInput_Box")) << step << " " << channel;
      } else {
        ASSERT_NE(shown, icon("ImageInput_Box")) << step << " " << channel;
        ASSERT_NE(shown, icon("ImageInput_Box_White")) << step << " " << channel;
        ASSERT_EQ(tk("image", "width", shown).to_int(), 150) << step << " " << channel;
      }
    }
    if (page.result()) {
      ASSERT_NE(tk(page.child("preview_box"), "cget", "-image").str(), icon("ImageOutput_Box")) << step;
    }
  }

  std::mt19937_64 random;
};

TEST_F(MonkeyTest, RandomUseNeverBreaksThePage) {
  const unsigned long seed = env_number("VARNELLO_MONKEY_SEED", in_ci() ? CI_SEED : std::random_device{}());
  const unsigned long actions = env_number("VARNELLO_MONKEY_ACTIONS", 150);
  std::printf("monkey seed %lu (VARNELLO_MONKEY_SEED=%lu reruns this), %lu actions\n", seed, seed, actions);
  std::fflush(stdout);
  random.seed(seed);
  RecordProperty("seed", std::to_string(seed));

  // What the monkey has to drop and choose: good images, a slice of the
  // corrupt set, special files, names that look like code, wrong endings.
  const fs::path inputs = dir / "inputs";
  const auto corrupt = testing::make_corrupt_inputs(inputs);
  std::vector<std::string> files;
  for (std::size_t i = 0; i < corrupt.size(); i += 7) files.push_back((inputs / corrupt[i].name).string());
  for (const char* name : {"fifo.png", "folder.png", "claims_100000x100000.png", "dangling.png"}) {
    files.push_back((inputs / name).string());
  }
  const std::pair<const char*, const char*> good[] = {{"L", "g.png"},       {"RGB", "c [x] $y.tga"}, {"P", "p.bmp"},
                                                      {"1", "b.tiff"},      {"CMYK", "k.jpg"},       {"LA", "la.png"},
                                                      {"I;16", "deep.png"}, {"L", "wrong.PNG"}};
  for (const auto& [mode, name] : good) {
    testing::make_image(dir / name, mode, 12 + below(40), 12 + below(40));
    for (int k = 0; k < 4; ++k) files.push_back((dir / name).string());
  }
  files.push_back((dir / "missing.png").string());
  const fs::path out_dir = dir / "out";
  fs::create_directory(out_dir);
  const std::vector<std::string> endings = {".png", ".jpg", ".jpeg", ".bmp", ".tga", ".tiff", "", ".PNG"};
  const std::vector<std::string> options = engine::build_resolutions();

  const auto x0 = tk("winfo", "rootx", ".").to_int(), y0 = tk("winfo", "rooty", ".").to_int();
  const auto w = tk("winfo", "width", ".").to_int(), h = tk("winfo", "height", ".").to_int();
  const std::string exit_button = ".side_menu.button4";
  ASSERT_EQ(tk(exit_button, "cget", "-text").str(), "   Exit");

  std::map<std::string, int> counts;
  for (unsigned long step = 0; step < actions; ++step) {
    const std::string channel(engine::CHANNELS[static_cast<std::size_t>(below(3))]);
    const int roll = below(100);
    std::string what;
    ::testing::internal::CaptureStderr();
    if (roll < 22) {
      what = "drop";
      drop_file(channel, pick(files));
    } else if (roll < 25) {
      what = "drop several";
      drop(channel, tk::Obj::list({pick(files), pick(files)}).str());
    } else if (roll < 35) {
      what = "slot press";
      random_answer(files);
      click(slot(channel));
    } else if (roll < 42) {
      what = "clear";
      click(slot(channel) + ".clear");
    } else if (roll < 50) {
      what = "switch";
      click(page.child("switch_" + channel));
    } else if (roll < 55) {
      what = "size";
      // Mostly the small sizes: the monkey is after faults, not load.
      const std::size_t index = below(10) == 0 ? 0 : 1 + static_cast<std::size_t>(below(4));
      tk("set", "::varnello::var(" + page.path() + ",resolution)", options[index]);
    } else if (roll < 66) {
      what = "convert";
      convert();
    } else if (roll < 78) {
      what = "export";
      std::vector<std::string> targets;
      for (const std::string& e : endings) targets.push_back((out_dir / ("out" + std::to_string(step) + e)).string());
      targets.push_back((out_dir / "missing" / "out.png").string());
      targets.push_back(out_dir.string());
      random_answer(targets);
      press(page.child("export_button"));
    } else if (roll < 84) {
      what = "page";
      click(below(2) ? ".side_menu.upper.button0" : ".side_menu.upper.button1");
    } else {
      what = "raw click";
      // Anywhere but on "Exit", through the X server as a real click.
      const int ex = tk("winfo", "rootx", exit_button).to_int(), ey = tk("winfo", "rooty", exit_button).to_int();
      const int ew = tk("winfo", "width", exit_button).to_int(), eh = tk("winfo", "height", exit_button).to_int();
      int x = 0, y = 0;
      do {
        x = x0 + below(w);
        y = y0 + below(h);
      } while (x >= ex - 2 && x < ex + ew + 2 && y >= ey - 2 && y < ey + eh + 2);
      random_answer(files);
      platform::run_process("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                            platform::Output::Capture);
      testing::pump(tk, std::chrono::milliseconds(150));
    }
    tk.update();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ++counts[what];
    ASSERT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    ASSERT_EQ(err.find("runtime error"), std::string::npos) << err;
    check_page("step " + std::to_string(step) + " (" + what + ")");
    if (::testing::Test::HasFatalFailure()) {
      std::printf("failed at step %lu with seed %lu\n", step, seed);
      return;
    }
  }
  for (const auto& [what, n] : counts) std::printf("  %-13s %d\n", what.c_str(), n);

  EXPECT_TRUE(testing::temporary_files(dir.path()).empty());
  EXPECT_FALSE(fs::exists(dir / "PWNED"));
  // The window still answers: a drop and a convert work as on the first day.
  answer("");
  tk("wm", "deiconify", ".");
  EXPECT_EQ(tk("wm", "title", ".").str(), "Varnello");
  EXPECT_EQ(drop_file("green", dir / "g.png"), "copy");
  ASSERT_NE(page.channel_image("green"), nullptr);
  tk("set", "::varnello::var(" + page.path() + ",resolution)", options[1]);
  convert();
  ASSERT_NE(page.result(), nullptr);
  EXPECT_EQ(page.result()->size(), (Size{256, 256}));
}

}  // namespace
}  // namespace varnello
