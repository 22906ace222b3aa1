// The one form of every failure reported on standard error.
#include <gtest/gtest.h>

#include <string>

#include "tk/report.h"

namespace varnello {
namespace {

TEST(ReportFailure, OneLineWithItsContextAndADetailThatSaysMore) {
  struct Case {
    std::string context, what, detail, expected;
  };
  const Case cases[] = {
      {"error in a press handler", "bad file x.png", "", "varnello: error in a press handler: bad file x.png\n"},
      {"", "cannot start Tk: no display", "", "varnello: cannot start Tk: no display\n"},
      {std::string(tk::IN_EVENT_HANDLER), "oops", "oops\n    while executing\n\"cmd1\"",
       "varnello: error in event handler: oops\noops\n    while executing\n\"cmd1\"\n"},
      // A trace that is the message again is not repeated.
      {std::string(tk::IN_EVENT_HANDLER), "oops", "oops", "varnello: error in event handler: oops\n"},
      {"ctx", "100% {[$x]} %s", "", "varnello: ctx: 100% {[$x]} %s\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    tk::report_failure(c.context, c.what, c.detail);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace varnello
