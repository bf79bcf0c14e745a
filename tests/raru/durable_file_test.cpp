// The one writer of files that must survive a crash, as its three users
// (exports, the daily backup, the service's and the replica's files) see it.
#include "raru/durable_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "raru/book.h"
#include "raru/dates.h"
#include "raru/inputs.h"
#include "raru/leftovers.h"
#include "raru/sink.h"
#include "raru/store.h"
#include "test_util.h"

namespace raru {
namespace {

using raru::testing::ReadAll;
using raru::testing::TempDir;
using raru::testing::WriteAll;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

// Whether some process holds `path` the way a live writer does.
bool held(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return locked;
}

TEST(DurableFile, EachWriterGetsItsModeWhateverTheUmask) {
  TempDir dir;
  Umask noMask(0);
  // The service's and the replica's files: exactly what was asked.
  const std::string own = dir.File("books.json");
  ASSERT_TRUE(WriteFileDurably(own, "{}"));
  EXPECT_EQ(modeOf(own), 0600u);

  // An export is a file the user makes: the umask decides.
  for (mode_t mask : {022, 077}) {
    SCOPED_TRACE(mask);
    Umask m(mask);
    const std::string out = dir.File("out.xml");
    ASSERT_TRUE(WriteFileSafely(out, [](Sink& s) { return s.Write("<a/>"); }));
    EXPECT_EQ(modeOf(out), 0666u & ~mask);
    EXPECT_EQ(ReadAll(out), "<a/>");
  }

  // The daily backup takes the book's mode.
  const std::string book = dir.File("book.qmt");
  ASSERT_TRUE(Create(book));
  ASSERT_EQ(::chmod(book.c_str(), 0640), 0);
  const std::string original = ReadAll(book);
  auto st = Open(book, false);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_TRUE((*st)->AddCurrency({"KZT", "Тенге", 2}));
  const std::string backup = dir.File(TodayLocal() + " - Backup of book.qmt");
  EXPECT_EQ((*st)->BackupPath(), backup);
  EXPECT_EQ(modeOf(backup), 0640u);
  EXPECT_EQ(ReadAll(backup), original);
}

TEST(DurableFile, TheUnfinishedFileIsHeldUntilItsNameIsGone) {
  TempDir dir;
  const std::string out = dir.File("out.xml");
  WriteAll(out, "старый");
  std::string temp;
  ASSERT_TRUE(WriteFileSafely(out, [&](Sink& s) -> Status {
    temp = static_cast<FileSink&>(s).TempPath();
    EXPECT_TRUE(IsExportTemp(std::filesystem::path(temp).filename().string(), "out.xml"));
    if (auto w = s.Write(std::string(FileSink::kBufferSize + 1, 'x')); !w) return w;
    // A removal of leftovers by another process must leave it alone.
    EXPECT_TRUE(held(temp));
    return {};
  }));
  EXPECT_EQ(ReadAll(out).size(), FileSink::kBufferSize + 1);
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_FALSE(held(out));

  // A file that is not committed goes, and the old one stays.
  const std::string json = dir.File("sessions.json");
  WriteAll(json, "{}");
  {
    auto f = DurableFile::Create(json, {.tempPattern = ".quillmerton-backup-XXXXXX"});
    ASSERT_TRUE(f) << f.error().Text();
    temp = (*f)->TempPath();
    EXPECT_TRUE(IsBackupTemp(std::filesystem::path(temp).filename().string()));
    ASSERT_TRUE((*f)->Write("{\"half\":"));
    EXPECT_TRUE(held(temp));
  }
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_EQ(ReadAll(json), "{}");

  // KeepExisting: the file already at the name wins, and no temporary stays.
  {
    auto f = DurableFile::Create(json);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->Write("новый"));
    ASSERT_TRUE((*f)->Commit(DurableFile::Place::KeepExisting));
  }
  EXPECT_EQ(ReadAll(json), "{}");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

}  // namespace
}  // namespace raru
