// The manifest's names of inputs, worked out once a pair of folders, against
// the plain way of working each out in full.
#include <gtest/gtest.h>

#include "batch/recorded_paths.h"

namespace fs = std::filesystem;

namespace varnello::batch {
namespace {

TEST(RecordedPaths, SameNamesAsWorkedOutInFull) {
  struct Case {
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {"proj/a/rock_ao.png", "proj/a/rock_ORM.png"},       // same folder
      {"proj/a/rock_ao.png", "out/rock.png"},              // elsewhere, relative
      {"proj/a/rock_ao.png", "proj/a/packed/rock.png"},    // below the input's folder
      {"proj/a/b/c/rock_ao.png", "proj/x/rock.png"},       // up and down again
      {"rock_ao.png", "rock_ORM.png"},                     // no folders at all
      {"rock_ao.png", "out/rock.png"},
      {"proj/a/rock_ao.png", "rock.png"},
      {"./proj/../proj/a/rock_ao.png", "proj/./a/rock.png"},  // not normal
      {"proj//a/rock_ao.png", "proj/a//rock.png"},
      {"/abs/proj/rock_ao.png", "/abs/out/rock.png"},      // absolute
      {"/abs/proj/rock_ao.png", "rel/rock.png"},
      {"/rock_ao.png", "/out/rock.png"},                   // in the root folder
      {"proj/a/rock_ao.png", "/rock.png"},
      {"proj/a/..", "proj/a/rock.png"},                    // names normalising changes
      {"proj/a/.", "proj/rock.png"},
  };
  RecordedPaths cached;
  // Twice each, so the second comes from what the first worked out.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.input) + " for " + c.output);
      EXPECT_EQ(cached.of(c.input, c.output), recorded_path(c.input, c.output));
    }
  }
  // Folders shared by many files: each file still gets its own name.
  EXPECT_EQ(cached.of("proj/a/wood_ao.png", "out/rock.png"), "../proj/a/wood_ao.png");
  EXPECT_EQ(cached.of("proj/a/wood_ao.png", "proj/a/wood_ORM.png"), "wood_ao.png");
}

}  // namespace
}  // namespace varnello::batch
