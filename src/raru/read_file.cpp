/*
 * Reads files through plain descriptors in pieces of up to 64 KiB. ReadWholeFile builds on
 * ReadFileIfExists, which gathers what EachFilePiece delivers.
 */
#include "raru/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "raru/sys_error.h"

namespace raru {

namespace {

std::unexpected<Error> readFailure(const std::string& path, int err) {
  return Fail(SysError("не удалось прочитать " + path, err));
}

}  // namespace

Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return readFailure(path, errno);
  }
  std::string out;
  // The status is kept rather than returned at once, so the descriptor is closed on failure too;
  // the error text is made before close can change errno.
  Status read = EachFilePiece(
      fd,
      [&out](std::string_view piece) -> Status {
        out.append(piece);
        return {};
      },
      [&path](int err) { return readFailure(path, err).error(); });
  ::close(fd);
  if (!read) return std::unexpected(read.error());
  return std::optional<std::string>(std::move(out));
}

Status EachFilePiece(int fd, const std::function<Status(std::string_view)>& sink,
                     const std::function<Error(int)>& readFailed) {
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      // A signal interrupted the read before any byte arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      return Fail(readFailed(errno));
    }
    if (r == 0) return {};
    // The view points into `buf`, which the next read overwrites; a sink must copy what it keeps.
    if (auto s = sink(std::string_view(buf, static_cast<size_t>(r))); !s) return s;
  }
}

Result<std::string> ReadWholeFile(const std::string& path) {
  auto bytes = ReadFileIfExists(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return readFailure(path, ENOENT);
  return std::move(**bytes);
}

}  // namespace raru
