// Whole-file reads: the bytes as they are, absence told apart from failure.
#include "raru/read_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"

namespace raru {
namespace {

using testing::TempDir;
using testing::WriteAll;

TEST(ReadFile, GivesEveryByteAndTellsAbsenceFromFailure) {
  TempDir dir;
  // Longer than one read, with a NUL and a high byte inside.
  std::string bytes(200000, 'x');
  bytes[7] = '\0';
  bytes[150000] = '\xD0';
  const std::string file = dir.File("книга.json");
  WriteAll(file, bytes);
  auto got = ReadFileIfExists(file);
  ASSERT_TRUE(got && *got) << (got ? "absent" : got.error().Text());
  EXPECT_TRUE(**got == bytes);
  auto whole = ReadWholeFile(file);
  ASSERT_TRUE(whole) << whole.error().Text();
  EXPECT_TRUE(*whole == bytes);

  const std::string missing = dir.File("нет.json");
  auto none = ReadFileIfExists(missing);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_FALSE(*none);
  auto must = ReadWholeFile(missing);
  ASSERT_FALSE(must);
  EXPECT_EQ(must.error().Text(),
            "не удалось прочитать " + missing + ": нет такого файла или папки");

  // A folder where the file should be is a failure, not an absence.
  const std::string folder = dir.File("папка");
  std::filesystem::create_directory(folder);
  auto odd = ReadFileIfExists(folder);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Text(), "не удалось прочитать " + folder + ": это папка, а не файл");
}

}  // namespace
}  // namespace raru
