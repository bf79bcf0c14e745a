/*
 * Puts bytes into a temporary file and gives it the final name only once they are flushed. Small
 * helpers for Windows and for POSIX wrap the system calls and leave the reason for a failure in
 * errno, which the shared DurableFile code turns into an error. Create comes first, then any
 * number of Write calls, then Commit; a failure in Write or Commit is kept in err_ and blocks the
 * later calls. The free functions at the end run that sequence for whole contents and for JSON,
 * and create private folders.
 */
#include "raru/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "raru/leftovers.h"
#include "raru/sys_error.h"

#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#endif

namespace raru {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
int openNew(const fs::path& p, const std::optional<unsigned>&) {
  int fd = -1;
  // _wsopen_s returns its error code, so storing it in errno lets Create test for EEXIST as on
  // POSIX. Binary mode keeps newline bytes untranslated.
  errno = _wsopen_s(&fd, p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYWR,
                    _S_IREAD | _S_IWRITE);
  return fd;
}
long writeSome(int fd, const char* p, size_t n) {
  // _write returns an int, so a chunk is capped at 1 GiB; the loop in Write sends 3 GiB in three
  // or more calls.
  unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
  return _write(fd, p, chunk);
}
int syncFile(int fd) { return _commit(fd); }
int closeFile(int fd) { return _close(fd); }
int dupFile(int fd) { return _dup(fd); }
void syncFolder(const fs::path&) {}
// No hard links to rely on: the name is taken when it is still free.
int linkNew(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(to, ec)) {
    errno = EEXIST;
    return -1;
  }
  fs::rename(from, to, ec);
  if (ec) errno = ec.value();
  return ec ? -1 : 0;
}
#else
int openNew(const fs::path& p, const std::optional<unsigned>& mode) {
  // With a mode given, the file starts out closed to other users until fchmod sets the exact bits.
  // Without one the umask applies: 022 turns 0666 into 0644.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666);
  // The umask must not widen nor narrow what the caller asked for.
  if (fd >= 0 && mode && ::fchmod(fd, static_cast<mode_t>(*mode & 07777)) != 0) {
    // close and unlink may overwrite errno, which Create reads afterwards.
    int err = errno;
    ::close(fd);
    ::unlink(p.c_str());
    errno = err;
    return -1;
  }
  return fd;
}
long writeSome(int fd, const char* p, size_t n) { return ::write(fd, p, n); }
int syncFile(int fd) {
  int rc;
  while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  return rc;
}
int closeFile(int fd) { return ::close(fd); }
// A plain dup would drop the close-on-exec flag, and a child process could then keep the
// descriptor open.
int dupFile(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
// Makes the new name itself durable; the file is in place already, so a
// failure here is not reported.
void syncFolder(const fs::path& dir) {
  // A bare file name has an empty parent path, which stands for the current folder.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}
int linkNew(const fs::path& from, const fs::path& to) {
  // link checks the name and takes it in one atomic step, failing with EEXIST when it is occupied.
  if (::link(from.c_str(), to.c_str()) == 0) return 0;
  const int err = errno;
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != ENOSYS) return -1;
  // FAT and exFAT, as on most memory sticks, have no hard links.
  struct stat st {};
  // lstat does not follow links, so even a dangling symlink counts as a taken name.
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return ::rename(from.c_str(), to.c_str());
}
#endif

std::string randomSuffix(std::mt19937_64& gen, size_t n) {
  static constexpr char kChars[] = "0123456789abcdef";
  std::string s;
  while (s.size() < n) {
    uint64_t r = gen();
    // Each draw gives up to 16 hex digits, lowest four bits first; a six-digit suffix uses 24 bits
    // of one draw.
    for (int i = 0; i < 16 && s.size() < n; i++) s += kChars[(r >> (4 * i)) & 15];
  }
  return s;
}

}  // namespace

DurableFile::DurableFile(std::string path, std::string temp, int fd, int hold)
    : path_(std::move(path)), temp_(std::move(temp)), fd_(fd), hold_(hold) {}

Result<std::unique_ptr<DurableFile>> DurableFile::Create(const std::string& path,
                                                         const Options& options) {
  const std::string& tempPattern = options.tempPattern;
  fs::path target(path);
  fs::path dir = target.parent_path();
  std::random_device rd;
  std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
  constexpr std::string_view kX = "XXXXXX";
  // A clash with another writer's name is possible only by chance: retry
  // with fresh names, never reuse an existing file.
  for (int attempt = 0; attempt < 64; attempt++) {
    std::string name;
    // "part-XXXXXX" becomes something like "part-3fa09c"; a pattern without that ending is ignored
    // and the default name is used.
    if (tempPattern.ends_with(kX)) {
      name = tempPattern.substr(0, tempPattern.size() - kX.size()) + randomSuffix(gen, kX.size());
    } else {
      name = "." + target.filename().string() + "." + randomSuffix(gen, 12) + ".tmp";
    }
    fs::path temp = dir / name;
    int fd = openNew(temp, options.mode);
    if (fd >= 0) {
      HoldTemp(fd);
      return std::unique_ptr<DurableFile>(new DurableFile(path, temp.string(), fd, dupFile(fd)));
    }
    // Only a taken name is worth another attempt; other errors are reported at once, under the
    // target's path.
    if (errno != EEXIST) return Fail(SysError(path, errno));
  }
  return Fail(SysError(path, EEXIST));
}

DurableFile::~DurableFile() {
  if (!committed_) discard();
}

void DurableFile::discard() {
  if (fd_ >= 0) {
    closeFile(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    std::error_code ec;
    fs::remove(temp_, ec);
    temp_.clear();
  }
  // The hold goes last, after the attempt to remove the name it covers.
  releaseHold();
}

void DurableFile::releaseHold() {
  if (hold_ >= 0) {
    closeFile(hold_);
    hold_ = -1;
  }
}

Status DurableFile::fail(int err) {
  err_ = SysError(path_, err);
  return std::unexpected(*err_);
}

Status DurableFile::Write(std::string_view bytes) {
  if (err_) return std::unexpected(*err_);
  if (fd_ < 0) return Fail(path_ + ": файл уже закрыт");
  while (!bytes.empty()) {
    long n = writeSome(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // A write may take only part of the bytes: if 4 of 10 are accepted, the next round sends the
    // other 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status DurableFile::Commit(Place place) {
  if (committed_) return {};
  if (err_) return std::unexpected(*err_);
  if (fd_ < 0) return Fail(path_ + ": файл уже закрыт");
  // Flushing must precede the rename or link; otherwise a crash could leave the final name on a
  // file whose data never reached the disk.
  if (syncFile(fd_) != 0) return fail(errno);
  int fd = fd_;
  // Cleared before closing, so the destructor cannot close a descriptor number that may since have
  // been reused.
  fd_ = -1;
  // Linux releases the descriptor even when close reports an error.
  if (closeFile(fd) != 0) return fail(errno);
  if (place == Place::Replace) {
    std::error_code ec;
    fs::rename(temp_, path_, ec);
    if (ec) {
      err_ = SysError(path_, ec);
      return std::unexpected(*err_);
    }
    temp_.clear();
  } else {
    // EEXIST means another file already has the name, which KeepExisting counts as success; this
    // file's bytes are then dropped with the temporary name.
    if (linkNew(temp_, path_) != 0 && errno != EEXIST) return fail(errno);
    // The temporary name goes either way: after a link the file has two.
    std::error_code ec;
    fs::remove(temp_, ec);
    temp_.clear();
  }
  releaseHold();
  committed_ = true;
  syncFolder(fs::path(path_).parent_path());
  return {};
}

Status WriteFileDurably(const std::string& path, std::string_view bytes, unsigned mode) {
  auto f = DurableFile::Create(path, {.mode = mode});
  if (!f) return std::unexpected(f.error());
  // An early return destroys `f`, and its destructor removes the temporary file.
  if (auto s = (*f)->Write(bytes); !s) return s;
  return (*f)->Commit();
}

Status MakePrivateDirs(const std::string& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  // Parents come first: for /a/b/c with only /a present, the recursion stops at /a, then creates
  // /a/b and /a/b/c.
  if (auto s = MakePrivateDirs(fs::path(dir).parent_path().string()); !s) return s;
#ifdef _WIN32
  fs::create_directory(dir, ec);
  if (ec) return Fail("не удалось создать папку " + dir + ": " + ec.message());
#else
  // EEXIST is accepted because another process may create the folder after the check above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail("не удалось создать папку " + dir + ": " + SysText(errno));
  }
#endif
  return {};
}

Status WriteJsonFile(const std::string& path, const Json& value) {
  constexpr const char* kContext = "не удалось записать файл";
  std::string text;
  try {
    text = value.dump(2);
  } catch (const Json::exception&) {
    // The writer throws on text that is not UTF-8; the old file stays.
    return Fail(std::string(kContext) + ": " + path + ": текст не в кодировке UTF-8");
  }
  if (auto s = WriteFileDurably(path, text); !s) return Wrapf(kContext, s.error());
  return {};
}

}  // namespace raru
