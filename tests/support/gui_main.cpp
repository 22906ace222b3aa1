// Entry of the GUI test programs: every test process gets an X server of
// its own, and the stand-in helper programs come first on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "xvfb.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  ::testing::GTEST_FLAG(list_tests) |= listing;
  std::unique_ptr<varnello::testing::Xvfb> server;
  if (!::testing::GTEST_FLAG(list_tests)) {
    const std::string path = std::string(VARNELLO_STANDINS) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    server = std::make_unique<varnello::testing::Xvfb>();
  }
  return RUN_ALL_TESTS();
}
