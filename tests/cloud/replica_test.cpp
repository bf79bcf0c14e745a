/*
 * Checks how a cloud book is laid out on disk, from the naming of its folder to the files kept
 * beside it. The path tests are pure string work: ReplicaPath builds root, account folder, book id
 * and file name. The fixture tests then write into a temporary folder, where Place puts down the
 * replica with book.json and journal.json next to it, and the load and save calls find those two
 * files from the book's path. Besides return values they compare raw bytes, permission bits and
 * leftover temporary files, because a failed write must leave the earlier contents in place.
 */
#include "cloud/replica.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "raru/book.h"
#include "raru/durable_file.h"
#include "raru/inputs.h"
#include "raru/store.h"
#include "server/server_process.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary, so zero bytes survive. A file that cannot be opened gives an empty string,
// which then fails the comparison in the test.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the old contents; the stream is flushed and closed on return, so the next line of a
// test can read the file.
void spit(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

// Temporary files a writer left in `dir`.
int leftovers(const fs::path& dir) {
  // The iterator does not descend into subfolders, so pass the folder that directly holds the
  // written file.
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".tmp";
  return n;
}

// The mask drops the file type bits, which lets the result be compared directly with values such
// as 0600.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Each forbidden character becomes one underscore and runs are not merged: the four characters
// after z give four underscores. Outer spaces go, including the non-breaking and ideographic ones,
// as do trailing dots mixed with spaces. When nothing remains, the name is "book".
TEST(SafeName, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  a/b:c?  ", "a_b_c_"},
      {"Отчёт...", "Отчёт"},
      {"...", "book"},
      {"", "book"},
      {"a\tb", "a_b"},
      {"x<y>z\"|*\\", "x_y_z____"},
      {"name . . ", "name"},
      {"..", "book"},
      {"\u00a0Бюджет\u3000", "Бюджет"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cloud::safeName(c.in), c.want);
  }
  // Long names are cut to whole characters that fit a file name with the
  // backup prefix; a cut that ends in spaces or dots loses them too.
  std::string cyr;
  for (int i = 0; i < 150; i++) cyr += "Ж";  // 300 bytes
  // The limit counts bytes: 200 bytes hold 100 of these two-byte letters.
  EXPECT_EQ(cloud::safeName(cyr), cyr.substr(0, 200));
  std::string emoji = "a";
  for (int i = 0; i < 60; i++) emoji += "\U0001F600";  // 4 bytes each
  // One byte plus 49 emoji is 197 bytes; a fiftieth would end at 201, so it is dropped whole
  // instead of being split.
  EXPECT_EQ(cloud::safeName(emoji), emoji.substr(0, 1 + 49 * 4));
  // The first 200 bytes are 199 x's and the dot. The dot is exposed only by the cut, so trimming
  // has to happen after it.
  std::string dotted = std::string(199, 'x') + ". tail";
  EXPECT_EQ(cloud::safeName(dotted), std::string(199, 'x'));
}

TEST(ReplicaPath, AccountFolderDigestAndLayout) {
  fs::path root = "/r";
  // The first two paths differ just in letter case, the third in its server, which separates what
  // the digest ignores from what it must notice.
  auto a = cloud::ReplicaPath(root, "https://Sky.example", "Ann@Mail.ru", 7, "Мой/бюджет");
  auto b = cloud::ReplicaPath(root, "https://sky.example", "ann@mail.ru", 7, "Мой/бюджет");
  auto other = cloud::ReplicaPath(root, "https://other.example", "Ann@Mail.ru", 7, "Мой/бюджет");
  EXPECT_EQ(a.filename(), "Мой_бюджет.qmt");
  EXPECT_EQ(a.parent_path().filename(), "7");
  // Three steps up from the file lead to the root: book id folder, account folder, root.
  EXPECT_EQ(a.parent_path().parent_path().parent_path(), root);
  std::string accA = a.parent_path().parent_path().filename();
  std::string accB = b.parent_path().parent_path().filename();
  std::string accOther = other.parent_path().parent_path().filename();
  // The readable part keeps the letter case; the digest part ignores it.
  ASSERT_EQ(accA.size(), std::string("Ann@Mail.ru-").size() + 12);
  EXPECT_TRUE(accA.starts_with("Ann@Mail.ru-"));
  EXPECT_TRUE(accB.starts_with("ann@mail.ru-"));
  EXPECT_EQ(accA.substr(accA.size() - 12), accB.substr(accB.size() - 12));
  // The same e-mail on another server must get its own folder, or two accounts would share
  // replicas.
  EXPECT_NE(accA.substr(accA.size() - 12), accOther.substr(accOther.size() - 12));
  // sha256("https://sky.example\nann@mail.ru"), first 12 hex digits.
  for (char ch : accA.substr(accA.size() - 12)) EXPECT_TRUE(std::isxdigit(ch) && !std::isupper(ch));
}

// The digest part against SHA-256 values worked out with another tool, over
// the lower-cased server address, a line feed and the lower-cased e-mail.
TEST(ReplicaPath, DigestOfLowerCasedServerAndEmail) {
  struct Case {
    const char* server;
    const char* email;
    const char* folder;
  } cases[] = {
      {"https://Sky.example", "Ann@Mail.ru", "Ann@Mail.ru-e83330abf905"},
      {"https://sky.example", "ann@mail.ru", "ann@mail.ru-e83330abf905"},
      {"https://Облако.РФ", "Аня@Почта.рф", "Аня@Почта.рф-2a3ae176c834"},
  };
  // The Cyrillic row has capitals in both the server and the e-mail, so lower-casing ASCII letters
  // alone would give another digest. The readable part still keeps its capitals.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto p = cloud::ReplicaPath("/r", c.server, c.email, 5, "Б");
    EXPECT_EQ(p, fs::path("/r") / c.folder / "5" / "Б.qmt");
  }
}

TEST(ReplicaPath, NoNameLeavesTheRoot) {
  fs::path root = "/data/cloud";
  const char* hostile[] = {"..",     "../../etc/passwd", "/abs", "..\\..\\x",
                           "  ..  ", "a/../../b",        "\n",   "."};
  for (const char* h : hostile) {
    SCOPED_TRACE(h);
    // The hostile text is tried as e-mail and as server, and both times as book name too; the
    // second path also has a negative book id.
    for (auto p :
         {cloud::ReplicaPath(root, "s", h, 1, h), cloud::ReplicaPath(root, h, "e", -1, h)}) {
      // Normalising first resolves any ".." that got through, so an escape shows up as a relative
      // path starting with "..".
      auto norm = p.lexically_normal();
      auto rel = norm.lexically_relative(root);
      ASSERT_FALSE(rel.empty());
      EXPECT_NE(*rel.begin(), "..");
      // The three parts are account, book id and file name. A surviving slash would add a part,
      // and a resolved ".." would remove one.
      EXPECT_EQ(std::distance(rel.begin(), rel.end()), 3) << p;
      for (const auto& part : rel) {
        EXPECT_NE(part, "..");
        EXPECT_NE(part, ".");
      }
    }
  }
}

// Each test gets its own folder, so fixed names such as book.json cannot clash between tests.
class ReplicaFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testutil::TempDir("replica"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ReplicaFiles, LongNameMakesAReplicaThatTakesChangesAndBackups) {
  std::string name;
  // These 200 letters take 400 bytes, beyond the usual 255-byte limit for one file name, so the
  // path works only if the name is shortened.
  for (int i = 0; i < 200; i++) name += "Б";
  ASSERT_TRUE(raru::Create((dir_ / "src.qmt").string()));
  std::string text = slurp(dir_ / "src.qmt");
  raru::Blob bytes(text.begin(), text.end());
  auto path = cloud::ReplicaPath(dir_ / "cloud", "http://h", "a@b", 7, name);
  // The metadata receives the full name; the shortening concerns the file name alone.
  ASSERT_TRUE(cloud::Place(path, bytes, {"http://h", "a@b", 7, name, 1}));
  auto st = raru::Open(path.string(), false);
  ASSERT_TRUE(st) << st.error().Text();
  // A real change is made before looking for the backup, so both the replica's name and the longer
  // backup name must be accepted by the file system.
  ASSERT_TRUE((*st)->AddCurrency({"KZT", "Тенге", 2}));
  EXPECT_TRUE(fs::exists((*st)->BackupPath()));
}

// A book with no book.json beside it is a normal case: the call succeeds and the optional inside
// is empty. A missing journal likewise loads as one without operations.
TEST_F(ReplicaFiles, PlainBookHasNoMeta) {
  spit(dir_ / "plain.qmt", "x");
  auto m = cloud::MetaOf(dir_ / "plain.qmt");
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_FALSE(m->has_value());
  auto j = cloud::loadJournal(dir_ / "plain.qmt");
  ASSERT_TRUE(j);
  EXPECT_TRUE(j->Ops.empty());
}

TEST_F(ReplicaFiles, PlaceWritesOwnerOnlyReplica) {
  auto path = cloud::ReplicaPath(dir_ / "cloud", "http://h", "a@b", 3, "Книга");
  cloud::Meta meta{"http://h", "a@b", 3, "Книга", 17};
  raru::Blob bytes = {'S', 'Q', 'L', 0, 1, 2};
  ASSERT_TRUE(cloud::Place(path, bytes, meta));
  // The explicit length of 6 is needed because the literal holds a zero byte and would otherwise
  // end after "SQL".
  EXPECT_EQ(slurp(path), std::string("SQL\0\1\2", 6));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(path.parent_path()), 0700u);
  EXPECT_EQ(modeOf(path.parent_path().parent_path()), 0700u);
  EXPECT_EQ(modeOf(path.parent_path() / "book.json"), 0600u);
  EXPECT_EQ(modeOf(path.parent_path() / "journal.json"), 0600u);
  EXPECT_EQ(leftovers(path.parent_path()), 0);

  auto m = cloud::MetaOf(path);
  ASSERT_TRUE(m && m->has_value());
  // The first star unwraps the result and the second the optional, hence the check of both above.
  EXPECT_EQ(**m, meta);
  // Keys in their fixed order, indented by two spaces.
  EXPECT_EQ(slurp(path.parent_path() / "book.json"),
            "{\n  \"server\": \"http://h\",\n  \"email\": \"a@b\",\n  \"book\": 3,\n"
            "  \"name\": \"Книга\",\n  \"version\": 17\n}");
  auto j = cloud::loadJournal(path);
  ASSERT_TRUE(j);
  EXPECT_EQ(*j, cloud::Journal{});
}

TEST_F(ReplicaFiles, JournalRoundTripAndNullOps) {
  fs::path book = dir_ / "b.qmt";
  cloud::Journal j;
  // The three operations cover a JSON body, an empty body and a filled id list.
  j.Ops.push_back({"POST",
                   "/accounts",
                   R"({"name":"Касса","currency":2})",
                   "Добавить счёт",
                   "account",
                   12,
                   {}});
  j.Ops.push_back({"DELETE", "/accounts/12", "", "Удалить счёт", "", 0, {}});
  j.Ops.push_back({"POST",
                   "/transactions/action",
                   R"({"action":"duplicate","ids":[4]})",
                   "Дублировать операции",
                   "",
                   0,
                   {40, 41}});
  // Zero and negative values must survive the round trip. JSON object keys are strings, so 12 is
  // written as "12" and turned back into a number on loading.
  j.Created["account"][12] = 0;
  j.Created["tx"][40] = -1;
  ASSERT_TRUE(cloud::saveJournal(book, j));
  std::string text = slurp(dir_ / "journal.json");
  // The body is embedded as JSON, not as a string.
  EXPECT_NE(text.find("\"body\": {"), std::string::npos) << text;
  EXPECT_NE(text.find("\"12\": 0"), std::string::npos) << text;
  auto back = cloud::loadJournal(book);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, j);

  // A null list and an absent "created" both load as empty, not as errors.
  spit(dir_ / "journal.json", R"({"ops": null})");
  back = cloud::loadJournal(book);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Ops.empty());
  EXPECT_TRUE(back->Created.empty());
}

TEST_F(ReplicaFiles, MalformedFilesNameThemselves) {
  fs::path book = dir_ / "b.qmt";
  struct Case {
    const char* file;
    const char* text;
  } cases[] = {
      {"book.json", "{not json"},
      {"book.json", R"({"book": "seven"})"},
      {"journal.json", "[1,2"},
      {"journal.json", R"({"created": {"tx": {"x1": 3}}})"},
      {"journal.json", R"({"ops": [{"made": ["a"]}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.text);
    // Both files are removed so that a bad file from the previous row cannot cause this row's
    // error.
    fs::remove(dir_ / "book.json");
    fs::remove(dir_ / "journal.json");
    spit(dir_ / c.file, c.text);
    std::string err;
    if (std::string(c.file) == "book.json") {
      auto m = cloud::MetaOf(book);
      ASSERT_FALSE(m);
      err = m.error().Text();
    } else {
      auto j = cloud::loadJournal(book);
      ASSERT_FALSE(j);
      err = j.error().Text();
    }
    // The prefix tells the reader which of the two files is damaged, for example "journal.json: ".
    EXPECT_TRUE(err.starts_with(std::string(c.file) + ": ")) << err;
  }
}

TEST_F(ReplicaFiles, FailedWriteKeepsTheOldFile) {
  fs::path target = dir_ / "book.json";
  ASSERT_TRUE(raru::WriteJsonFile(target, raru::Json{{"v", 1}}));
  std::string before = slurp(target);
  {
    // A file size limit fails the write halfway, as a full disk would.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignoring it first
    // turns the overrun into an ordinary write error.
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again afterwards.
    tight.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    auto s = raru::WriteJsonFile(target, raru::Json{{"v", std::string(100, 'x')}});
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    // The limit and signal handler are restored before this point, since a failed ASSERT leaves
    // the test at once and later tests would inherit them.
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Text().starts_with("не удалось записать файл: ")) << s.error().Text();
  }
  EXPECT_EQ(slurp(target), before);
  EXPECT_EQ(leftovers(dir_), 0);
  // Existing files with wider permissions end up owner-only after a write.
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(raru::WriteJsonFile(target, raru::Json{{"v", 3}}));
  // The new file does not take over the 0644 of the one it replaces.
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(slurp(target), "{\n  \"v\": 3\n}");
}

// Text that is not UTF-8 cannot be written as JSON: the write fails and the
// file on disk stays as it was.
TEST_F(ReplicaFiles, UnencodableTextFailsAndKeepsTheOldFile) {
  fs::path book = dir_ / "b.qmt";
  cloud::Meta meta{"http://h", "a@b", 3, "Книга", 17};
  cloud::Journal journal;
  journal.Ops.push_back({"DELETE", "/accounts/1", "", "Удалить счёт", "", 0, {}});
  ASSERT_TRUE(cloud::saveMeta(book, meta));
  ASSERT_TRUE(cloud::saveJournal(book, journal));
  const std::string metaBefore = slurp(dir_ / "book.json");
  const std::string journalBefore = slurp(dir_ / "journal.json");

  cloud::Meta badMeta = meta;
  // The last byte opens a two-byte character that never finishes, as if the name had been cut
  // mid-letter.
  badMeta.Name = "Кни\xd0";
  EXPECT_FALSE(cloud::saveMeta(book, badMeta));
  cloud::Journal badLabel = journal;
  badLabel.Ops[0].Label = "\xff";
  EXPECT_FALSE(cloud::saveJournal(book, badLabel));
  // Each bad journal starts from the good one, so a single field is to blame. This body is neither
  // JSON that could be embedded nor valid UTF-8 text.
  cloud::Journal badBody = journal;
  badBody.Ops[0].Body = "not json \xc3";
  EXPECT_FALSE(cloud::saveJournal(book, badBody));

  EXPECT_EQ(slurp(dir_ / "book.json"), metaBefore);
  EXPECT_EQ(slurp(dir_ / "journal.json"), journalBefore);
  EXPECT_EQ(leftovers(dir_), 0);
  auto m = cloud::MetaOf(book);
  ASSERT_TRUE(m && m->has_value());
  EXPECT_EQ(**m, meta);
}

}  // namespace
