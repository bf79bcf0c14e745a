/*
 * Deletes a book's dated backup copies once they reach a given age, going by the date in the file
 * name and not by file times. PruneBackups scans the book's own folder and uses dayOf for both
 * today's date and each candidate's.
 */
#include "server/backups.h"

#include <chrono>
#include <optional>
#include <system_error>

namespace skyfold {

namespace {

std::optional<std::chrono::sys_days> dayOf(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; i++) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (y < 0 || m < 0 || d < 0) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y),
                                  std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  // Digits alone are not enough: "2023-02-30" gets this far and is refused here.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

}  // namespace

int PruneBackups(const std::filesystem::path& book, const std::string& today, int keepDays) {
  auto now = dayOf(today);
  // Without a valid today no age can be worked out, so nothing is removed.
  if (!now) return 0;
  const std::string suffix = " - Backup of " + book.filename().string();
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(book.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() != 10 + suffix.size() || !name.ends_with(suffix)) continue;
    auto day = dayOf(std::string_view(name).substr(0, 10));
    // With keepDays 7 and today 2024-03-10, the copy of 03-04 (6 days) stays and 03-03 (7 days)
    // goes. Future dates give a negative age and stay.
    if (!day || *now - *day < std::chrono::days(keepDays)) continue;
    // Kept apart from `ec`, which ends the loop, so one failed removal does not stop the scan.
    std::error_code rm;
    if (std::filesystem::remove(it->path(), rm)) removed++;
  }
  return removed;
}

}  // namespace skyfold
