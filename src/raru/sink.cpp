#include "raru/sink.h"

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

namespace {

#ifdef _WIN32
int openNew(const std::filesystem::path& p) {
  int fd = -1;
  errno = _wsopen_s(&fd, p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYWR,
                    _S_IREAD | _S_IWRITE);
  return fd;
}
long writeSome(int fd, const char* p, size_t n) {
  unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
  return _write(fd, p, chunk);
}
int syncFile(int fd) { return _commit(fd); }
int closeFile(int fd) { return _close(fd); }
void syncFolder(const std::filesystem::path&) {}
#else
int openNew(const std::filesystem::path& p) {
  // 0666 lets the umask decide, as for any file the user creates.
  return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long writeSome(int fd, const char* p, size_t n) { return ::write(fd, p, n); }
int syncFile(int fd) { return ::fsync(fd); }
int closeFile(int fd) { return ::close(fd); }
// Makes the rename itself durable; a failure here cannot undo the export,
// so it is not reported.
void syncFolder(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}
#endif

}  // namespace

// ---- MemorySink ----

Status MemorySink::Write(std::string_view bytes) {
  if (err_) {
    refused_++;
    return std::unexpected(*err_);
  }
  if (limit_ && bytes_.size() + bytes.size() > *limit_) {
    bytes_.append(bytes.substr(0, *limit_ - bytes_.size()));
    err_ = Error("запись: нет места");
    refused_++;
    return std::unexpected(*err_);
  }
  bytes_.append(bytes);
  return {};
}

// ---- BufferedSink ----

BufferedSink::BufferedSink(Sink& below, size_t size) : below_(below), size_(size) {
  buf_.reserve(size_);
}

Status BufferedSink::spill() {
  if (buf_.empty()) return {};
  auto st = below_.Write(buf_);
  buf_.clear();
  if (!st) err_ = st.error();
  return st;
}

Status BufferedSink::Write(std::string_view bytes) {
  if (err_) return std::unexpected(*err_);
  if (buf_.size() + bytes.size() <= size_) {
    buf_.append(bytes);
    return {};
  }
  if (auto st = spill(); !st) return st;
  if (bytes.size() >= size_) {
    auto st = below_.Write(bytes);
    if (!st) err_ = st.error();
    return st;
  }
  buf_.append(bytes);
  return {};
}

Status BufferedSink::Flush() {
  if (err_) return std::unexpected(*err_);
  if (auto st = spill(); !st) return st;
  auto st = below_.Flush();
  if (!st) err_ = st.error();
  return st;
}

Sink& Buffered(Sink& sink, size_t size, std::unique_ptr<BufferedSink>& holder) {
  if (sink.BufferSize() >= size) return sink;
  holder = std::make_unique<BufferedSink>(sink, size);
  return *holder;
}

// ---- FileSink ----

FileSink::FileSink(std::string path, std::string temp, int fd)
    : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {
  buf_.reserve(kBufferSize);
}

Result<std::unique_ptr<FileSink>> FileSink::Create(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path target(path);
  fs::path dir = target.parent_path();
  // What an export killed on its way to this same file left behind.
  const std::string name = target.filename().string();
  RemoveStale(dir, [&name](std::string_view n) { return IsExportTemp(n, name); });
  std::random_device rd;
  std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
  static constexpr char kHex[] = "0123456789abcdef";
  // A name clash with another writer is possible only by chance: retry a
  // few times with fresh names, never reuse an existing file.
  for (int attempt = 0; attempt < 64; attempt++) {
    std::string suffix;
    uint64_t r = gen();
    for (int i = 0; i < 12; i++) suffix += kHex[(r >> (4 * i)) & 15];
    fs::path temp = dir / ("." + target.filename().string() + "." + suffix + ".tmp");
    int fd = openNew(temp);
    if (fd >= 0) {
      HoldTemp(fd);
      return std::unique_ptr<FileSink>(new FileSink(path, temp.string(), fd));
    }
    if (errno != EEXIST) return Fail(SysError(path, errno));
  }
  return Fail(SysError(path, EEXIST));
}

FileSink::~FileSink() {
  if (!committed_) discard();
}

void FileSink::discard() {
  if (fd_ >= 0) {
    closeFile(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
    temp_.clear();
  }
}

Status FileSink::fail(const std::string& what, int err) {
  err_ = SysError(what, err);
  return std::unexpected(*err_);
}

Status FileSink::Flush() {
  if (err_) return std::unexpected(*err_);
  if (fd_ < 0) return Fail(path_ + ": файл уже закрыт");
  size_t done = 0;
  while (done < buf_.size()) {
    long n = writeSome(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(path_, errno);
    }
    done += static_cast<size_t>(n);
  }
  buf_.clear();
  return {};
}

Status FileSink::Write(std::string_view bytes) {
  if (err_) return std::unexpected(*err_);
  while (!bytes.empty()) {
    size_t room = kBufferSize - buf_.size();
    size_t take = bytes.size() < room ? bytes.size() : room;
    buf_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (buf_.size() == kBufferSize) {
      if (auto st = Flush(); !st) return st;
    }
  }
  return {};
}

Status FileSink::Commit() {
  if (committed_) return {};
  if (auto st = Flush(); !st) return st;
  if (syncFile(fd_) != 0) return fail(path_, errno);
  int fd = fd_;
  fd_ = -1;
  if (closeFile(fd) != 0) return fail(path_, errno);
  std::error_code ec;
  std::filesystem::rename(temp_, path_, ec);
  if (ec) {
    err_ = SysError(path_, ec);
    return std::unexpected(*err_);
  }
  temp_.clear();
  committed_ = true;
  syncFolder(std::filesystem::path(path_).parent_path());
  return {};
}

Status WriteFileSafely(const std::string& path, const std::function<Status(Sink&)>& write) {
  auto sink = FileSink::Create(path);
  if (!sink) return std::unexpected(sink.error());
  if (auto st = write(**sink); !st) return st;
  return (*sink)->Commit();
}

}  // namespace raru
