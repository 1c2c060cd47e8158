/*
 * POSIX side of the platform layer: each function converts its UTF-16 arguments to UTF-8, calls
 * the system directly, and reports failure by an empty, false or -1 result instead of throwing.
 * Process facts come from /proc and uname. File helpers rely on stat, mkdir and renameat2.
 * AppendToFileExclusive is the only path that holds a lock: it opens in append mode, takes a
 * non-blocking flock, writes every byte, and then closes, which releases the lock.
 */
#include "base/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <stdio.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/text.h"

namespace qvpa::platform {

namespace {

// Closes a file descriptor when it leaves scope.
class ScopedFd {
 public:
  // Takes ownership of fd; a negative value means there is nothing to close.
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    // fd_ is cleared before closing so the destructor cannot close the same descriptor a second
    // time.
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the loop drops what was written and sends the
    // rest.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

char16_t PathSeparator() { return u'/'; }

bool IsPathSeparator(char16_t c) { return c == u'/'; }

bool IsAbsolutePath(std::u16string_view path) { return !path.empty() && path[0] == u'/'; }

std::u16string ExecutablePath() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink does not add a terminator, and a result that fills the whole buffer may be cut short,
  // so both cases count as not found.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<size_t>(n));
  return FromUtf8(buffer);
}

std::vector<std::u16string> CommandLineParameters() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::u16string> params;
  size_t start = 0;
  // Entries end with NUL: "a\0b\0" gives {"a", "b"}, and the trailing NUL leaves start equal to
  // the size, which ends the loop.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    params.push_back(FromUtf8(std::string_view(all).substr(start, end - start)));
    start = end + 1;
  }
  return params;
}

std::optional<std::u16string> EnvironmentVariable(std::u16string_view name) {
  const char* value = std::getenv(ToUtf8(name).c_str());
  if (value == nullptr) return std::nullopt;
  return FromUtf8(value);
}

bool CreateDirectories(std::u16string_view path) {
  const std::string p = ToUtf8(path);
  if (p.empty()) return false;
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;  // the common case
  // Create each prefix that ends before a separator, then the whole path.
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') continue;
    const std::string prefix = p.substr(0, i);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(std::u16string_view path) {
  struct stat st {};
  return ::stat(ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t FileSize(std::u16string_view path) {
  struct stat st {};
  if (::stat(ToUtf8(path).c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool RenameFile(std::u16string_view from, std::u16string_view to) {
  // Never replaces an existing target; link + unlink where the file system lacks the flag.
  const std::string f = ToUtf8(from), t = ToUtf8(to);
  if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL or ENOSYS means the no-replace flag is unsupported; link also fails when the target
  // exists, so the fallback never replaces it either.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(f.c_str(), t.c_str()) != 0) return false;
  if (::unlink(f.c_str()) != 0) {
    ::unlink(t.c_str());
    return false;
  }
  return true;
}

AppendResult AppendToFileExclusive(std::u16string_view path, std::string_view bytes) {
  // O_APPEND places every write at the current end even when other processes append to the same
  // file.
  ScopedFd fd(::open(ToUtf8(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    switch (errno) {
      case ENAMETOOLONG:  // the name
      case ENOENT:        // with O_CREAT: a folder of the path is missing
      case ENOTDIR:
      case EISDIR:
      case ELOOP:
      case EACCES:  // the folder or the file is not writable by this user
      case EPERM:
      case EROFS:
        return AppendResult::kRefused;
      default:
        return AppendResult::kFailed;
    }
  }
  // LOCK_NB returns at once when another appender holds the lock; the caller decides whether to
  // try again.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return AppendResult::kFailed;
  if (!WriteAll(fd.get(), bytes)) return AppendResult::kFailed;
  // Closing also releases the lock.
  return fd.Close() ? AppendResult::kAppended : AppendResult::kFailed;
}

std::u16string HostName() {
  char name[256] = {};
  // The buffer starts zeroed and one byte is held back, so the name stays terminated even if it is
  // cut.
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  return FromUtf8(name);
}

std::u16string OsName() {
  utsname info{};
  return uname(&info) == 0 ? FromUtf8(info.sysname) : std::u16string();
}

std::u16string OsVersion() {
  utsname info{};
  return uname(&info) == 0 ? FromUtf8(info.release) : std::u16string();
}

bool ProcessEnding() { return false; }

bool FileSystemIsRemote(std::u16string_view path) {
  struct statfs info {};
  if (::statfs(ToUtf8(path).c_str(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x564CUL:      // NCP
    case 0x5346414FUL:  // AFS
    case 0x73757245UL:  // Coda
      return true;
    default:
      return false;
  }
}

bool FolderWritable(std::u16string_view path) {
  std::string probe = ToUtf8(path);
  if (probe.empty()) return false;
  if (probe.back() != '/') probe += '/';
  probe += ".qvpa-write-probe-XXXXXX";
  // mkostemp creates a file with a unique name in the folder; it is unlinked at once, and ScopedFd
  // closes its descriptor.
  ScopedFd fd(::mkostemp(probe.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  ::unlink(probe.c_str());
  return true;
}

std::u16string SharedStateFolder(std::u16string_view aProduct) {
  std::vector<std::u16string> candidates;
  // Only absolute values count, XDG_STATE_HOME wins over HOME, and /var/tmp is always tried last.
  if (const auto state = EnvironmentVariable(u"XDG_STATE_HOME"); state && IsAbsolutePath(*state)) {
    candidates.push_back(*state);
  } else if (const auto home = EnvironmentVariable(u"HOME"); home && IsAbsolutePath(*home)) {
    candidates.push_back(*home + u"/.local/state");
  }
  candidates.push_back(u"/var/tmp");
  for (std::u16string folder : candidates) {
    // Every candidate is absolute and so non-empty, which makes back() valid.
    if (folder.back() != u'/') folder += u'/';
    folder += aProduct;
    folder += u'/';
    if (CreateDirectories(folder) && FolderWritable(folder)) return folder;
  }
  return {};
}

}  // namespace qvpa::platform
