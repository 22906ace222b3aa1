// Syncs started together and waited for in any order; a file that cannot be
// synced is told apart.
#include "image/file_syncs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using varnello::image::FileSyncs;

TEST(FileSyncs, EachTicketWaitedForInAnyOrder) {
  imgtest::TempDir dir;
  std::vector<int> fds;
  std::vector<std::uint64_t> tickets;
  for (int i = 0; i < 20; ++i) {
    const std::string path = (dir / std::to_string(i)).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string text(1000 * (i + 1), 'x');
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    fds.push_back(fd);
    tickets.push_back(FileSyncs::shared().start(fd));
  }
  // Without AIO every start declines, and the caller syncs itself.
  const bool started = tickets.front() != 0;
  for (const std::uint64_t t : tickets) EXPECT_EQ(t != 0, started);
  if (!started) GTEST_SKIP() << "no Linux AIO here";
  // Last first, then the rest from the front: every one comes back once.
  EXPECT_EQ(FileSyncs::shared().wait(tickets.back()), 0);
  for (std::size_t i = 0; i + 1 < tickets.size(); ++i) EXPECT_EQ(FileSyncs::shared().wait(tickets[i]), 0) << i;
  for (const int fd : fds) ::close(fd);
}

TEST(FileSyncs, AClosedFileIsNotStarted) {
  imgtest::TempDir dir;
  const std::string path = (dir / "f").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(FileSyncs::shared().start(fd), 0u);
}

}  // namespace
