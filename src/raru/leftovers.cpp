/*
 * Recognises temporary files by the shape of their names and deletes the abandoned ones. A writer
 * calls HoldTemp to lock its file, and RemoveStale treats a lock it can take itself, together with
 * an old modification time, as proof that the writer is gone. The name tests can serve as its
 * filter. On Windows both the hold and the removal do nothing.
 */
#include "raru/leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <string>

#ifndef _WIN32
#include <sys/file.h>
#include <unistd.h>
#endif

namespace raru {

namespace {

// Checks that the name ends in marker plus n ASCII letters or digits. The size test comes first
// because the subtractions below would wrap on a shorter name.
bool endsWithRandom(std::string_view s, std::string_view marker, size_t n) {
  if (s.size() < marker.size() + n) return false;
  if (s.substr(s.size() - n - marker.size(), marker.size()) != marker) return false;
  for (char c : s.substr(s.size() - n)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool IsBackupTemp(std::string_view name) {
  // 26 is the 20-character prefix plus 6 random characters.
  if (name.starts_with(".quillmerton-backup-") && name.size() == 26) {
    return endsWithRandom(name, "-", 6);
  }
  return name.find(" - Backup of ") != std::string_view::npos &&
         endsWithRandom(name, ".partial-", 6);
}

bool IsUndoTemp(std::string_view name) {
  // The prefix takes 17 characters and the random part 6, so the first 23 are tested without
  // ".db".
  return name.size() == 26 && name.starts_with("quillmerton-undo-") && name.ends_with(".db") &&
         endsWithRandom(name.substr(0, 23), "-", 6);
}

bool IsExportTemp(std::string_view name, std::string_view target) {
  // Dot, target, dot, 12 digits and ".tmp": for the target "a.csv" the name must have 1 + 5 + 1 +
  // 12 + 4 = 23 characters.
  if (target.empty() || name.size() != 1 + target.size() + 1 + 12 + 4) return false;
  if (name[0] != '.' || name.substr(1, target.size()) != target || !name.ends_with(".tmp")) {
    return false;
  }
  std::string_view hex = name.substr(1 + target.size(), 13);
  if (hex[0] != '.') return false;
  for (char c : hex.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

#ifdef _WIN32

void HoldTemp(int) {}
void RemoveStale(const std::filesystem::path&, const std::function<bool(std::string_view)>&) {}

#else

void HoldTemp(int fd) { (void)::flock(fd, LOCK_EX | LOCK_NB); }

void RemoveStale(const std::filesystem::path& dir,
                 const std::function<bool(std::string_view)>& ours) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end;
  const time_t now = std::time(nullptr);
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!ours(name)) continue;
    const std::string path = it->path().string();
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO
    // that bears a matching name.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    // The hold is taken on our own descriptor and dies with it; only the
    // name is removed, and only while it still names the file looked at.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        now - held.st_mtim.tv_sec >= kStaleSeconds && ::lstat(path.c_str(), &named) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      (void)::unlink(path.c_str());
    }
    ::close(fd);
  }
}

#endif

}  // namespace raru
