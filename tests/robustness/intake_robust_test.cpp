// Every input of the corrupt-input set dropped on a loaded slot through the
// real drop handler: a report on standard error and the slot as it was, or
// (for damage a decoder may survive) a clean load.
#include <sys/stat.h>

#include "pillow.h"
#include "robust_gui.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;

class IntakeRobustTest : public testing::PageTest {};

TEST_F(IntakeRobustTest, CorruptFilesAreReportedAndLeaveTheSlot) {
  fs::permissions(dir.path(), fs::perms::all);  // nobody must reach the unreadable file
  const auto inputs = testing::make_corrupt_inputs(dir.path());
  testing::make_image(dir / "good.png", "L", 8, 8);
  int refused = 0, loaded = 0;
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name);
    drop_file("red", dir / "good.png");
    const std::string before = slot_image("red");
    ASSERT_NE(page.channel_image("red"), nullptr);
    ASSERT_EQ(page.channel_image("red")->size(), (Size{8, 8}));
    const auto dialogs_before = dialogs().size();

    ::testing::internal::CaptureStderr();
    std::string result;
    {
      std::optional<testing::AsNobody> nobody;
      if (input.expect == "unreadable") nobody.emplace();
      result = drop_file("red", dir / input.name);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, "copy");
    EXPECT_FALSE(page.busy());
    const bool warned = dialogs().size() != dialogs_before;
    // Every load makes a new thumbnail.
    if (slot_image("red") != before) {
      ++loaded;
      EXPECT_TRUE(input.expect == "any" || input.expect == "pillow") << err;
      EXPECT_TRUE(err.empty()) << err;
      EXPECT_EQ(tk("image", "width", slot_image("red")).to_int(), 150);
    } else {
      ++refused;
      ASSERT_NE(page.channel_image("red"), nullptr);
      EXPECT_EQ(page.channel_image("red")->size(), (Size{8, 8}));
      EXPECT_EQ(page.channel_image("red")->mode(), Mode::L);
      // Every refusal is on screen.
      ASSERT_TRUE(warned);
      const auto shown = dialogs().back();
      ASSERT_EQ(shown.size(), 5u);
      EXPECT_EQ(shown[2], "Image loading error");
      if (err.empty()) {
        // Only a readable header with a refused colour model is no failure.
        EXPECT_EQ(input.expect, "any");
      } else {
        EXPECT_NE(err.find(input.name), std::string::npos) << "no report naming the file: " << err;
        EXPECT_NE(shown[4].find(input.name), std::string::npos) << "no warning naming the file: " << shown[4];
        if (input.expect == "limit") {
          EXPECT_NE(err.find("larger than the limit"), std::string::npos) << err;
          EXPECT_NE(shown[4].find("larger than the limit"), std::string::npos) << shown[4];
        }
      }
    }
  }
  std::printf("corrupt inputs through the drop handler: %zu tried, %d refused, %d loaded\n", inputs.size(), refused,
              loaded);
  EXPECT_GT(refused, 150);
}

// The slot press asks zenity; a FIFO, a folder or an unreadable file as
// its answer is reported the same way.
TEST_F(IntakeRobustTest, ChosenSpecialFilesAreReported) {
  mkfifo((dir / "pipe.png").c_str(), 0644);
  fs::create_directory(dir / "folder.tiff");
  for (const char* name : {"pipe.png", "folder.tiff", "missing.bmp"}) {
    answer((dir / name).string());
    ::testing::internal::CaptureStderr();
    click(slot("blue"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(name), std::string::npos) << err;
    EXPECT_EQ(page.channel_image("blue"), nullptr);
    EXPECT_EQ(slot_image("blue"), icon("ImageInput_Box"));
  }
}

}  // namespace
}  // namespace varnello
