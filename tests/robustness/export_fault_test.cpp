// Exports that fail under the page: no permission, a missing folder, a full
// disk, a read-only disk, a folder in the way. The old file stays as it was,
// no temporary file is left, the failure is on standard error and the
// result is kept for another try.
#include <sys/mount.h>

#include <cstring>
#include <functional>

#include "image/codec.h"
#include "robust_gui.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;

// A small tmpfs, unmounted again by the destructor.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const char* options) : at_(at) {
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (error_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  bool make_read_only() { return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

 private:
  fs::path at_;
  std::string error_;
};

struct Fault {
  const char* name;
  const char* target;  // below the test folder
  const char* error;   // the system's words in the report
};

void PrintTo(const Fault& f, std::ostream* out) { *out << f.name; }

class ExportFaultTest : public testing::PageTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(ExportFaultTest, OldFileStaysAndResultIsKept) {
  const Fault& fault = GetParam();
  const fs::path target = dir / fault.target;
  const std::string old = "the old file";
  std::optional<SmallDisk> disk;
  std::optional<testing::AsNobody> nobody;
  const std::string name = fault.name;

  if (name == "full disk" || name == "read-only disk") {
    disk.emplace(dir / "disk", "size=1m,mode=0755");
    if (!disk->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk->error() << "); needs root";
    testing::write_file(target, old);
    if (name == "read-only disk" && !disk->make_read_only()) GTEST_SKIP() << "cannot remount the tmpfs read-only";
  } else if (name == "target is a folder") {
    fs::create_directories(target / "inside");
  } else if (fault.target != std::string("missing/out.bmp")) {
    fs::create_directories(target.parent_path());
    testing::write_file(target, old);
  }
  if (name == "no permission") {
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(target.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
  }

  convert();  // 4096 x 4096: 48 MiB as BMP, far beyond the small disk
  const Raster* result = page.result();
  ASSERT_NE(result, nullptr);
  const std::vector<std::uint8_t> pixels(result->bytes().begin(), result->bytes().end());

  ::testing::internal::CaptureStderr();
  answer(target.string());  // the stand-in's answer is written while we may
  if (name == "no permission") nobody.emplace();
  press(page.child("export_button"));
  nobody.reset();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(err.find("cannot save"), std::string::npos) << err;
  EXPECT_NE(err.find(target.filename().string()), std::string::npos) << err;
  EXPECT_NE(err.find(fault.error), std::string::npos) << err;
  if (name == "target is a folder") {
    EXPECT_TRUE(fs::is_directory(target / "inside"));
  } else if (fs::exists(target.parent_path())) {
    EXPECT_EQ(testing::read_file(target), old);
  }
  EXPECT_TRUE(testing::temporary_files(dir.path()).empty());
  ASSERT_EQ(page.result(), result);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), page.result()->data()));
  EXPECT_FALSE(page.busy());
  EXPECT_EQ(tk(".", "cget", "-cursor").str(), "");

  // The page carries on: the same result exports once the fault is gone.
  disk.reset();
  export_to((dir / "after.bmp").string());
  EXPECT_EQ(image::load_image(dir / "after.bmp").size(), (Size{4096, 4096}));
}

INSTANTIATE_TEST_SUITE_P(Faults, ExportFaultTest,
                         ::testing::Values(Fault{"no permission", "locked/out.bmp", "Permission denied"},
                                           Fault{"missing folder", "missing/out.bmp", "No such file or directory"},
                                           Fault{"full disk", "disk/out.bmp", "No space left on device"},
                                           Fault{"read-only disk", "disk/out.bmp", "Read-only file system"},
                                           Fault{"target is a folder", "folder.bmp", "Is a directory"}),
                         [](const auto& test) {
                           std::string n = test.param.name;
                           for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

}  // namespace
}  // namespace varnello
