// Libraries opened by soname when first needed.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/shared_library.h"

namespace varnello::platform {
namespace {

// Returns the message of the runtime_error that call throws, or an empty string when call returns
// normally, so an unexpected success shows up below as a text mismatch.
std::string failure(auto&& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(SharedLibrary, OpensBySonameAndFindsItsFunctions) {
  void* z = open_library("libz.so.1");
  ASSERT_NE(z, nullptr);
  using Version = const char* (*)();
  const auto version = reinterpret_cast<Version>(library_symbol(z, "libz.so.1", "zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
}

TEST(SharedLibrary, FailuresNameTheLibraryAndWhatIsMissing) {
  const std::string missing = failure([] { open_library("libvarnello-absent.so.7"); });
  // Only the start is compared, since the reason after the colon comes from the system. With
  // position 0, rfind matches at the start or not at all.
  EXPECT_EQ(missing.rfind("libvarnello-absent.so.7 cannot be loaded: ", 0), 0u) << missing;
  void* z = open_library("libz.so.1");
  const std::string absent = failure([&] { library_symbol(z, "libz.so.1", "no_such_function"); });
  EXPECT_EQ(absent, "libz.so.1 has no no_such_function");
}

}  // namespace
}  // namespace varnello::platform
