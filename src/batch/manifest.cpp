#include "batch/manifest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "image/abandoned_temporaries.h"
#include "image/temporary_files.h"

namespace varnello::batch {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view HEADER = "varnello-pack manifest 1";

// Fields are tab-separated; a tab, newline or backslash in a name is escaped.
std::string escape(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::optional<std::string> unescape(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    if (s[i] == '\\') out += '\\';
    else if (s[i] == 't') out += '\t';
    else if (s[i] == 'n') out += '\n';
    else return std::nullopt;
  }
  return out;
}

void put_stamp(std::string& line, const FileStamp& s) {
  line += '\t' + std::to_string(s.size) + '\t' + std::to_string(s.mtime_ns) + '\t' + std::to_string(s.ctime_ns) +
          '\t' + std::to_string(s.inode);
}

class Fields {
 public:
  explicit Fields(std::string_view line) : rest_(line) {}
  std::optional<std::string> text() {
    const auto field = raw();
    if (!field) return std::nullopt;
    return unescape(*field);
  }
  // Digits are never escaped: a field with a backslash is no number.
  template <typename T>
  std::optional<T> number() {
    const auto t = raw();
    if (!t) return std::nullopt;
    T v{};
    const auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
    if (ec != std::errc() || end != t->data() + t->size()) return std::nullopt;
    return v;
  }
  std::optional<FileStamp> stamp() {
    const auto size = number<std::uint64_t>();
    const auto mtime = number<std::int64_t>();
    const auto ctime = number<std::int64_t>();
    const auto inode = number<std::uint64_t>();
    if (!size || !mtime || !ctime || !inode) return std::nullopt;
    return FileStamp{*size, *mtime, *ctime, *inode};
  }
  bool at_end() const { return done_; }

 private:
  std::optional<std::string_view> raw() {
    if (done_) return std::nullopt;
    const auto tab = rest_.find('\t');
    const std::string_view field = rest_.substr(0, tab);
    if (tab == std::string_view::npos) done_ = true;
    else rest_.remove_prefix(tab + 1);
    return field;
  }

  std::string_view rest_;
  bool done_ = false;
};

std::optional<ManifestEntry> parse_entry(std::string_view line) {
  Fields f(line);
  ManifestEntry e;
  auto output = f.text();
  auto stamp = f.stamp();
  auto hash = f.text();
  auto options = f.text();
  auto count = f.number<std::size_t>();
  if (!output || output->empty() || !stamp || !hash || !options || !count) return std::nullopt;
  e.output = std::move(*output);
  e.output_stamp = *stamp;
  e.output_hash = std::move(*hash);
  e.options = std::move(*options);
  // A damaged count is no reason to reserve much: each input takes 7 fields.
  e.inputs.reserve(std::min<std::size_t>(*count, line.size() / 14 + 1));
  for (std::size_t i = 0; i < *count; ++i) {
    auto role = f.text();
    auto path = f.text();
    auto in_stamp = f.stamp();
    auto in_hash = f.text();
    if (!role || !path || !in_stamp || !in_hash) return std::nullopt;
    e.inputs.push_back({std::move(*role), std::move(*path), *in_stamp, std::move(*in_hash)});
  }
  if (!f.at_end()) return std::nullopt;
  return e;
}

// The whole file; what could be read of it when reading fails part way
// (a manifest's last line then lacks its newline and is not trusted).
// Nothing from what is not a regular file (opening a FIFO does not wait).
std::string read_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return text;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return text;
  }
  if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Holds an exclusive lock on a folder. Threads of this process each open
// their own descriptor, and flock locks are per open file, so they exclude
// each other as well as other processes.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("cannot open folder '" + dir.string() + "': " + std::strerror(errno));
    // Where folders cannot be locked (some network filesystems) records are
    // still whole lines, appended; only a compaction racing another
    // process's record could drop that record, which costs a re-pack.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() { ::close(fd_); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// Like an image export: a hidden temporary file renamed over the old one,
// removed if a terminating signal ends the process half way, and locked
// until the rename, so that a killed run's file is known for one by the
// next run over the folder.
void write_replacing(const fs::path& target, const std::string& content) {
  fs::path temp;
  std::unique_ptr<image::detail::TemporaryRegistration> registration;
  const int fd = image::create_locked_temporary(target, temp, registration);
  if (fd < 0) throw std::runtime_error("cannot write '" + target.string() + "': " + std::strerror(errno));
  auto give_up = [&](int err) {
    ::unlink(temp.c_str());
    ::close(fd);
    throw std::runtime_error("cannot write '" + target.string() + "': " + std::strerror(err));
  };
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) give_up(n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  // No fsync: a manifest lost in a crash only makes the next run rewrite
  // outputs, and the outputs themselves are synced when saved.
  {
    const image::detail::TerminatingSignalsHeld held;
    if (::rename(temp.c_str(), target.c_str()) != 0) give_up(errno);
    registration.reset();
  }
  // Closed once renamed: the lock lasts until then.
  if (::close(fd) != 0) {
    throw std::runtime_error("cannot write '" + target.string() + "': " + std::strerror(errno));
  }
}

// A pending note starts with an empty field, which no output's name is.
constexpr std::string_view PENDING = "\tpending\t";

std::string pending_line(std::string_view output, std::string_view hash) {
  return std::string(PENDING) + escape(output) + '\t' + escape(hash) + '\n';
}

bool parse_pending(std::string_view line, Manifest& m) {
  if (!line.starts_with(PENDING)) return false;
  Fields f(line.substr(PENDING.size()));
  auto output = f.text();
  auto hash = f.text();
  if (output && hash && f.at_end()) m.pending[*output].push_back(std::move(*hash));
  return true;
}

}  // namespace

std::string format_manifest(const Manifest& manifest) {
  std::string out(HEADER);
  out += '\n';
  for (const auto& [name, e] : manifest.entries) {
    std::string line = escape(e.output);
    put_stamp(line, e.output_stamp);
    line += '\t' + escape(e.output_hash) + '\t' + escape(e.options) + '\t' + std::to_string(e.inputs.size());
    for (const InputRecord& in : e.inputs) {
      line += '\t' + escape(in.role) + '\t' + escape(in.path);
      put_stamp(line, in.stamp);
      line += '\t' + escape(in.hash);
    }
    out += line;
    out += '\n';
  }
  for (const auto& [name, hashes] : manifest.pending) {
    for (const std::string& hash : hashes) out += pending_line(name, hash);
  }
  return out;
}

Manifest parse_manifest(std::string_view text) {
  Manifest m;
  const auto first = text.find('\n');
  if (text.substr(0, first) != HEADER) return m;
  text.remove_prefix(first == std::string_view::npos ? text.size() : first + 1);
  while (!text.empty()) {
    const auto end = text.find('\n');
    // A line without its newline was cut short: not trusted.
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(0, end);
    if (parse_pending(line, m)) {
    } else if (auto e = parse_entry(line)) {
      m.pending.erase(e->output);
      m.entries[e->output] = std::move(*e);
    }
    text.remove_prefix(end + 1);
  }
  return m;
}

Manifest load_manifest(const fs::path& dir) {
  std::string path = dir.empty() ? std::string(".") : dir.native();
  if (path.back() != '/') path += '/';
  path += MANIFEST_NAME;
  return parse_manifest(read_file(path));
}

namespace {

// The folder lock alone would do; the mutex spares threads of this process
// from queueing on the kernel lock.
std::mutex in_process;

[[noreturn]] void cannot_write(const fs::path& path, int err) {
  throw std::runtime_error("cannot write '" + path.string() + "': " + std::strerror(err));
}

}  // namespace

namespace {

// Appends whole lines, in one write, under the folder's lock.
void append_lines(const fs::path& dir, std::string_view lines) {
  const fs::path folder = dir.empty() ? fs::path(".") : dir;
  const fs::path path = folder / MANIFEST_NAME;
  const std::lock_guard<std::mutex> guard(in_process);
  const FolderLock lock(folder);
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) cannot_write(path, errno);
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    cannot_write(path, err);
  }
  if (st.st_size == 0) {
    text = std::string(HEADER) + '\n';
  } else {
    // A line cut short by a killed writer is ended first, so it spoils only itself.
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text.push_back('\n');
  }
  text += lines;
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) cannot_write(path, n < 0 ? err : ENOSPC);
}

}  // namespace

void record_in_manifest(const fs::path& dir, const ManifestEntry& entry) {
  Manifest one;
  one.entries[entry.output] = entry;
  const std::string formatted = format_manifest(one);
  append_lines(dir, std::string_view(formatted).substr(formatted.find('\n') + 1));
}

void record_pending(const fs::path& dir, std::string_view output, std::string_view hash) {
  append_lines(dir, pending_line(output, hash));
}

bool is_batch_temporary(std::string_view name) {
  return image::is_temporary_name(name) || image::temporary_target(name) == MANIFEST_NAME;
}

void compact_manifest(const fs::path& dir) {
  const fs::path folder = dir.empty() ? fs::path(".") : dir;
  const std::lock_guard<std::mutex> guard(in_process);
  const FolderLock lock(folder);
  write_replacing(folder / MANIFEST_NAME, format_manifest(load_manifest(folder)));
}

}  // namespace varnello::batch
