// The image a backup writes is exactly the committed file, piece by piece.
#include "raru/book_image.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "raru/book.h"
#include "test_util.h"

namespace raru::testing {
namespace {

std::string serialized(Db& db) {
  sqlite3_int64 size = 0;
  unsigned char* raw = sqlite3_serialize(db.Handle(), "main", &size, 0);
  std::string out(reinterpret_cast<const char*>(raw), static_cast<size_t>(size));
  sqlite3_free(raw);
  return out;
}

struct Collected {
  std::string bytes;
  size_t pieces = 0;
};

Result<Collected> image(Db& db) {
  Collected c;
  auto s = WriteImage(db, [&c](std::string_view piece) -> Status {
    c.bytes.append(piece);
    c.pieces++;
    return {};
  });
  if (!s) return std::unexpected(s.error());
  return c;
}

// A book of a few mebibytes, so that the image comes in several pieces.
std::string bigBook(const TempDir& dir, const char* name) {
  const std::string path = dir.File(name);
  EXPECT_TRUE(Create(path));
  RawExec(path,
          "CREATE TABLE Filler(x);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) "
          "INSERT INTO Filler SELECT randomblob(1000) FROM n");
  return path;
}

TEST(BookImage, IsTheCommittedFileInPieces) {
  TempDir dir;
  const std::string path = bigBook(dir, "book.qmt");
  auto db = openBookDb(path, false);
  ASSERT_TRUE(db) << db.error().Text();
  // Another connection's change that is not committed yet is not in it.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN; DELETE FROM Filler WHERE rowid<100", 0, 0, 0), SQLITE_OK);
  auto got = image(**db);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_GT(got->pieces, 2u);
  EXPECT_TRUE(got->bytes == ReadAll(path));
  EXPECT_TRUE(got->bytes == serialized(**db));
  EXPECT_FALSE((*db)->InTransaction());
  sqlite3_exec(other, "ROLLBACK", 0, 0, 0);
  sqlite3_close(other);

  // A failing sink stops it, and the connection can write afterwards.
  int calls = 0;
  auto s = WriteImage(**db, [&calls](std::string_view) -> Status {
    calls++;
    return Fail("диск полон");
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "диск полон");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE((*db)->InTransaction());
  EXPECT_TRUE((*db)->Exec("DELETE FROM Filler WHERE rowid<10"));
}

// In WAL mode the commits may still be in the -wal file: the image has them.
TEST(BookImage, AWalBookIsReadThroughThePager) {
  TempDir dir;
  const std::string path = bigBook(dir, "wal.qmt");
  RawExec(path, "PRAGMA journal_mode=WAL");
  auto db = openBookDb(path, false);
  ASSERT_TRUE(db) << db.error().Text();
  ASSERT_TRUE((*db)->Exec("PRAGMA wal_autocheckpoint=0"));
  ASSERT_TRUE((*db)->Exec("DELETE FROM Filler WHERE rowid%3=0"));
  auto got = image(**db);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(got->bytes == serialized(**db));
  EXPECT_FALSE(got->bytes == ReadAll(path));
}

}  // namespace
}  // namespace raru::testing
