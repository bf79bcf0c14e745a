/*
 * Pins down the text format of the settings store by going through real files. The fixture tests
 * either write raw bytes, load them and ask for values, or put values, save, and compare the bytes
 * on disk. Each of them gets its own temporary folder, so no state passes from one to the next; a
 * store is given its path when built, and load() and save() take none. The last two tests need no
 * folder and check only where the default path points.
 */
#include "gui/settings_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace gui {
namespace {

class settingsFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  std::string path(const char* name = "settings.ini") {
    return dir.filePath(QString::fromUtf8(name)).toStdString();
  }
  // The QFile is closed by its destructor on return, so the bytes are on disk before a store loads
  // them. A failed ASSERT here leaves only this helper, not the test that called it.
  void write(const std::string& p, const QByteArray& bytes) {
    QFile f(QString::fromStdString(p));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Opened without the Text flag, so "\r\n" comes back unchanged on every platform and the line
  // endings can be compared. EXPECT is used because ASSERT cannot stand in a function that returns
  // a value.
  QByteArray read(const std::string& p) {
    QFile f(QString::fromStdString(p));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }
  QTemporaryDir dir;
};

TEST_F(settingsFile, ReadsLinesEndingInCrLfOrLfWithTrimmedKeysAndValues) {
  // The sample mixes both line endings, and its last line has none. The key ends at the first '=',
  // so "Eq=a=b" gives key "Eq" and value "a=b".
  write(path(),
        "LastFile = C:\\books\\дом.qmt \r\nTheme=dark\n  Scale\t=  125\r\nEmpty=\r\n"
        "Eq=a=b\nLast=no newline");
  settingsStore s(path());
  ASSERT_TRUE(s.load());
  EXPECT_EQ(s.get("LastFile"), "C:\\books\\дом.qmt");
  EXPECT_EQ(s.get("Theme"), "dark");
  EXPECT_EQ(s.get("Scale"), "125");
  EXPECT_TRUE(s.has("Empty"));
  EXPECT_EQ(s.get("Empty"), "");
  EXPECT_EQ(s.get("Eq"), "a=b");
  EXPECT_EQ(s.get("Last"), "no newline");
  EXPECT_FALSE(s.date("Theme").has_value());
}

TEST_F(settingsFile, DatedKeysCarryTheirDateAndABadDateIsTheDayOfLoading) {
  // "2024-3-5" lacks the zero padding and "2024-02-30" is no day of the calendar. Neither spoils
  // its line: the key and value are kept and only the date is replaced by today.
  write(path(),
        "main|2024-03-05=0 1 -1 -1 -1 -1 10 20 1110 740\r\n"
        "other|2024-3-5=x\r\nthird|2024-02-30=y\r\n");
  settingsStore s(path());
  ASSERT_TRUE(s.load());
  EXPECT_EQ(s.get("main"), "0 1 -1 -1 -1 -1 10 20 1110 740");
  EXPECT_EQ(s.date("main"), QDate(2024, 3, 5));
  EXPECT_EQ(s.get("other"), "x");
  EXPECT_EQ(s.date("other"), QDate::currentDate());
  EXPECT_EQ(s.date("third"), QDate::currentDate());
}

TEST_F(settingsFile, ALineWithoutEqualsStopsTheLoadAndTheRestIsLostOnSave) {
  write(path(), "A=1\r\nbroken line\r\nB=2\r\n");
  settingsStore s(path());
  auto st = s.load();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "bad line format: missing '='");
  EXPECT_EQ(s.get("A"), "1");
  EXPECT_FALSE(s.has("B"));
  // save() writes what the store holds, not what the file held. After the failed load that is just
  // "A", so the broken line and "B" vanish from the file.
  ASSERT_TRUE(s.save());
  EXPECT_EQ(read(path()), "A=1\r\n");
}

TEST_F(settingsFile, LinesUpTo64KiBAreRead) {
  // "K=" takes 2 bytes, so 65534 bytes of value make a line of exactly 65536, not counting its
  // ending.
  const std::string big(64 * 1024 - 2, 'v');
  write(path(), "K=" + QByteArray::fromStdString(big) + "\r\nNext=1\r\n");
  settingsStore s(path());
  ASSERT_TRUE(s.load());
  EXPECT_EQ(s.get("K"), big);
  EXPECT_EQ(s.get("Next"), "1");

  write(path(), "A=1\nK=" + QByteArray(64 * 1024, 'v') + "\nB=2\n");
  EXPECT_FALSE(s.load());
  EXPECT_EQ(s.get("A"), "1");
  EXPECT_FALSE(s.has("B"));
}

TEST_F(settingsFile, AMissingFileIsAnErrorAndLeavesTheStoreEmpty) {
  settingsStore s(path("none.ini"));
  EXPECT_FALSE(s.load());
  EXPECT_FALSE(s.has("LastFile"));
}

TEST_F(settingsFile, WritesEveryKeyInByteOrderWithCrLfAndDates) {
  const std::string p = dir.filePath("a/b/settings.ini").toStdString();
  settingsStore s(p);
  ASSERT_TRUE(s.put("b", "2"));
  ASSERT_TRUE(s.put("Scale", "150"));
  ASSERT_TRUE(s.put("Яблоко", "ё"));
  ASSERT_TRUE(s.put("a", ""));
  ASSERT_TRUE(s.putDated("main", QDate(2023, 1, 9), "0 1 -1 -1 -1 -1 0 0 10 10"));
  ASSERT_TRUE(s.put("B", "x"));
  ASSERT_TRUE(s.save());  // the missing folders are created
  // The order is that of the UTF-8 bytes, not of the puts or of a language: 'B' and 'S' come
  // before 'a', 'b' and 'm', and Cyrillic, whose first byte is 0xD0, comes last. An empty value
  // still gets its line, "a=".
  EXPECT_EQ(read(p), QByteArray("B=x\r\nScale=150\r\na=\r\nb=2\r\n"
                                "main|2023-01-09=0 1 -1 -1 -1 -1 0 0 10 10\r\n") +
                         QByteArray("Яблоко=ё\r\n"));

  settingsStore back(p);
  ASSERT_TRUE(back.load());
  EXPECT_EQ(back.get("Яблоко"), "ё");
  EXPECT_EQ(back.date("main"), QDate(2023, 1, 9));
  ASSERT_TRUE(back.put("main", "plain"));  // a plain put drops the date
  EXPECT_FALSE(back.date("main").has_value());
}

TEST_F(settingsFile, RefusesBadKeysAndValuesAndStoresNothing) {
  settingsStore s(path());
  ASSERT_TRUE(s.put("Keep", "old"));
  // The first five rows have a bad key: empty, or holding a character that the file format uses
  // itself. The last two have a good key and a value that would break the line in two.
  struct {
    const char* key;
    const char* value;
  } const bad[] = {
      {"", "v"},     {"a|b", "v"},     {"a=b", "v"},     {"a\rb", "v"},
      {"a\nb", "v"}, {"Keep", "x\ry"}, {"Keep", "x\ny"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " value " << c.value);
    EXPECT_FALSE(s.put(c.key, c.value));
    EXPECT_FALSE(s.putDated(c.key, QDate(2024, 1, 1), c.value));
  }
  // "Keep" was stored beforehand so that a refused value can be seen not to replace the old one.
  EXPECT_EQ(s.get("Keep"), "old");
  ASSERT_TRUE(s.save());
  EXPECT_EQ(read(path()), "Keep=old\r\n");
}

TEST(settingsLocation, IsTheUsersConfigFolderOfTheOrganisationAndProduct) {
  const QString p = QString::fromStdString(settingsStore::defaultPath());
  EXPECT_TRUE(p.endsWith("/Quillmerton Tern/Quillmerton Tern/settings.ini")) << p.toStdString();
}

TEST(settingsLocation, LivesInTheRoamingFolderOnWindowsAndTheConfigFolderElsewhere) {
  const QString p = QString::fromStdString(settingsStore::defaultPath());
#ifdef Q_OS_WIN
  const QString base = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
#else
  // GenericConfigLocation adds no organisation or application name, so both folder levels expected
  // below must come from defaultPath() itself.
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
  ASSERT_FALSE(base.isEmpty());
  EXPECT_EQ(p, base + "/Quillmerton Tern/Quillmerton Tern/settings.ini");
}

}  // namespace
}  // namespace gui
