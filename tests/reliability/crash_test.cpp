// Kills a process in the middle of changing a local book, again and again,
// and checks after every kill that the book opens, passes quick_check, holds
// exactly the state before or after the interrupted step, keeps its stored
// balances right, and that the day's backup, when there is one, is a whole
// book. QMT_CRASH_KILLS sets the number of kills (200 by default).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "book_digest.h"
#include "raru/balances.h"
#include "raru/book.h"
#include "raru/dates.h"
#include "raru/leftovers.h"
#include "raru/store.h"
#include "spawn.h"

namespace {

namespace fs = std::filesystem;
using reliability::DigestOf;
using reliability::Hex;

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("qmt-crash-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Starts the driver with `args`, its output appended to `errFile` and its
// temporary folder set to `tmp`.
pid_t spawn(const std::vector<std::string>& args, const fs::path& errFile, const fs::path& tmp,
            int notifyFd = -1) {
  std::vector<std::string> all = {QMT_CRASH_DRIVER};
  all.insert(all.end(), args.begin(), args.end());
  return reliability::SpawnLogged(std::move(all), errFile, [&] {
    if (notifyFd >= 0) ::dup2(notifyFd, 3);
    ::setenv("TMPDIR", tmp.c_str(), 1);
  });
}

std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Step {
  std::string pre, kind, expect, what;
  bool committed = false;
  std::string postFull;
};

std::vector<Step> readLog(const fs::path& p) {
  std::vector<Step> steps;
  std::istringstream in(readAll(p));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string tag, n;
    l >> tag >> n;
    if (tag == "P") {
      Step s;
      l >> s.pre >> s.kind >> s.expect;
      std::getline(l, s.what);
      steps.push_back(s);
    } else if (tag == "C" && !steps.empty()) {
      steps.back().committed = true;
      l >> steps.back().postFull;
    }
    // A torn last line (the kill came inside write) is simply not read.
  }
  return steps;
}

// Opens a book the way the program does and checks what any book must
// satisfy; gives its digest.
reliability::Digest checkBook(const std::string& path, bool readOnly) {
  auto s = raru::Open(path, readOnly);
  EXPECT_TRUE(s) << path << ": " << (s ? "" : s.error().Text());
  if (!s) return {};
  raru::Store& st = **s;
  auto qc = st.db()->QueryValue("PRAGMA quick_check");
  EXPECT_TRUE(qc && *qc && std::get<std::string>(**qc) == "ok") << path;
  EXPECT_TRUE(raru::ComputeBalances(*st.Current()).empty()) << path << ": stale stored balances";
  auto d = DigestOf(*st.db());
  EXPECT_TRUE(d) << path;
  EXPECT_TRUE(st.Close());
  return d.value_or(reliability::Digest{});
}

// Runs the driver to its end; it must succeed.
void runDriver(const std::vector<std::string>& args, const fs::path& err, const fs::path& tmp) {
  pid_t pid = spawn(args, err, tmp);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(err);
}

// Kills `pid` after a random pause and reaps it; it must not have ended by itself.
void killAfter(pid_t pid, std::chrono::microseconds pause, const fs::path& err) {
  std::this_thread::sleep_for(pause);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the driver stopped by itself: " << readAll(err);
}

int killsWanted() {
  if (const char* v = std::getenv("QMT_CRASH_KILLS")) return std::max(1, std::atoi(v));
  return 200;
}

TEST(CrashSafety, KilledChangesLeaveTheStateBeforeOrAfterAndAWholeBackup) {
  TempDir dir;
  const fs::path book = dir / "book.qmt";
  const fs::path scratch = dir / "scratch";
  const fs::path tmp = dir / "tmp";
  const fs::path err = dir / "driver.err";
  fs::create_directories(scratch);
  fs::create_directories(tmp);
  const fs::path backup = dir / (raru::TodayLocal() + " - Backup of book.qmt");

  ASSERT_NO_FATAL_FAILURE(runDriver({"seed", book.string(), "150"}, err, tmp));
  std::string known = Hex(checkBook(book.string(), false).full);

  std::mt19937 rng(20250131);
  const int kills = killsWanted();
  int killsDone = 0, startup = 0, between = 0, before = 0, after = 0, steps = 0, backupsRemoved = 0;
  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    // Now and then the day's backup is gone, as on the first run of a day,
    // so that kills also land while it is written.
    if (k % 4 == 0 && fs::remove(backup)) ++backupsRemoved;
    const fs::path log = dir / ("log-" + std::to_string(k));
    pid_t pid = spawn({"run", book.string(), log.string(), scratch.string(), std::to_string(k)},
                      err, tmp);
    ASSERT_GT(pid, 0);
    ASSERT_NO_FATAL_FAILURE(
        killAfter(pid, std::chrono::microseconds(2000 + rng() % 150000), err));

    const auto digest = checkBook(book.string(), false);
    const std::string full = Hex(digest.full), shape = Hex(digest.shape);
    const std::vector<Step> log_ = readLog(log);
    steps += static_cast<int>(log_.size());
    // The steps of one run follow on from each other and from the last run.
    std::string expectStart = known;
    for (const Step& s : log_) {
      ASSERT_EQ(s.pre, expectStart) << "step starts from another state: " << s.what;
      expectStart = s.committed ? s.postFull : "";
    }
    if (log_.empty()) {
      ++startup;
      EXPECT_EQ(full, known) << "killed before its first step, yet the book changed";
    } else if (log_.back().committed) {
      ++between;
      EXPECT_EQ(full, log_.back().postFull) << log_.back().what;
    } else {
      const Step& s = log_.back();
      if (full == s.pre) {
        ++before;
      } else {
        ++after;
        EXPECT_EQ(s.kind == "S" ? shape : full, s.expect)
            << "killed inside" << s.what << ": neither the state before nor the one after";
      }
    }
    known = full;
    if (fs::exists(backup)) (void)checkBook(backup.string(), true);
    ++killsDone;
    if (::testing::Test::HasFailure()) break;
  }

  int leftovers = 0;
  for (const auto& e : fs::directory_iterator(tmp)) {
    if (e.path().filename().string().starts_with("quillmerton-undo-")) ++leftovers;
  }
  std::printf(
      "kills %d of %d: before the first step %d, between steps %d, inside a step: state before %d, "
      "after %d; %d steps logged; backup removed %d times; undo temporary files left by kills "
      "%d\n",
      killsDone, kills, startup, between, before, after, steps, backupsRemoved, leftovers);
  // The kills must have landed inside steps, or nothing was shown.
  EXPECT_GT(before + after, 0);
}

}  // namespace

// A book of some megabytes, and a kill within a few milliseconds of the
// driver's signal that its change begins, put the kills inside the writing
// of the backup: the backup that is left must still be whole.
TEST(CrashSafety, KillWhileTheBackupIsWrittenLeavesNoTornBackup) {
  TempDir dir;
  const fs::path book = dir / "book.qmt";
  const fs::path tmp = dir / "tmp";
  const fs::path err = dir / "driver.err";
  fs::create_directories(tmp);
  const fs::path backup = dir / (raru::TodayLocal() + " - Backup of book.qmt");
  ASSERT_NO_FATAL_FAILURE(runDriver({"seed", book.string(), "5"}, err, tmp));
  ASSERT_NO_FATAL_FAILURE(runDriver({"pad", book.string(), std::to_string(16 << 20)}, err, tmp));

  std::mt19937 rng(7);
  int whole = 0, none = 0;
  for (int k = 0; k < 20; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = spawn({"backups", book.string()}, err, tmp, fds[1]);
    ::close(fds[1]);
    ASSERT_GT(pid, 0);
    char go = 0;
    const bool started = ::read(fds[0], &go, 1) == 1;
    ::close(fds[0]);
    ASSERT_TRUE(started) << readAll(err);
    ASSERT_NO_FATAL_FAILURE(killAfter(pid, std::chrono::microseconds(rng() % 80000), err));
    (void)checkBook(book.string(), false);
    if (fs::exists(backup)) {
      ++whole;
      (void)checkBook(backup.string(), true);
    } else {
      ++none;
    }
    if (::testing::Test::HasFailure()) break;
  }
  auto leftovers = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir / "")) {
      if (raru::IsBackupTemp(e.path().filename().string())) out.push_back(e.path());
    }
    return out;
  };
  const auto partial = leftovers();
  std::printf(
      "backup kills: %d left a whole backup, %d left none; %zu unfinished temporary copies\n",
      whole, none, partial.size());
  // Once nobody holds them and they are old enough, the next run removes them.
  for (const fs::path& p : partial) {
    fs::last_write_time(p, fs::last_write_time(p) - std::chrono::seconds(2 * raru::kStaleSeconds));
  }
  ASSERT_NO_FATAL_FAILURE(runDriver({"open", book.string()}, err, tmp));
  EXPECT_TRUE(leftovers().empty());
}
