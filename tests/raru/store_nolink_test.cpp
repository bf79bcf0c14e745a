// Books kept on file systems without hard links (FAT, exFAT).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "raru/book.h"
#include "raru/dates.h"
#include "raru/inputs.h"
#include "raru/store.h"
#include "test_util.h"

namespace {
std::atomic<bool> noHardLinks{false};
}

// This binary's link() stands in for the C library's, so that a test can
// make the calls fail as a FAT file system does; off, it passes them on.
extern "C" int link(const char* from, const char* to) noexcept {
  if (noHardLinks) {
    errno = EPERM;
    return -1;
  }
  using Fn = int (*)(const char*, const char*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "link"));
  return real(from, to);
}

namespace raru {
namespace {

using raru::testing::ReadAll;
using raru::testing::TempDir;
using raru::testing::WriteAll;

struct NoHardLinks {
  NoHardLinks() { noHardLinks = true; }
  ~NoHardLinks() { noHardLinks = false; }
};

TEST(StoreBackup, WithoutHardLinksTheBackupIsRenamedIntoPlace) {
  TempDir dir;
  const std::string path = dir.File("book.qmt");
  ASSERT_TRUE(Create(path));
  const std::string original = ReadAll(path);
  NoHardLinks fat;
  {
    auto st = Open(path, false);
    ASSERT_TRUE(st) << st.error().Text();
    auto made = (*st)->AddCurrency({"KZT", "Тенге", 2});
    ASSERT_TRUE(made) << made.error().Text();
    EXPECT_EQ(ReadAll((*st)->BackupPath()), original);
    ASSERT_TRUE((*st)->Close());
  }
  // Nothing but the book and its backup: no temporary file left behind.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    (void)e;
    files++;
  }
  EXPECT_EQ(files, 2);

  // A backup that is already there is still kept as it is.
  auto st = Open(path, false);
  ASSERT_TRUE(st);
  const std::string backup = dir.File(TodayLocal() + " - Backup of book.qmt");
  WriteAll(backup, "утренняя копия");
  ASSERT_TRUE((*st)->AddCurrency({"KGS", "Сом", 2}));
  EXPECT_EQ(ReadAll(backup), "утренняя копия");
}

}  // namespace
}  // namespace raru
