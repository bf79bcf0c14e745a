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
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return readFailure(path, err);
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

Result<std::string> ReadWholeFile(const std::string& path) {
  auto bytes = ReadFileIfExists(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return readFailure(path, ENOENT);
  return std::move(**bytes);
}

}  // namespace raru
