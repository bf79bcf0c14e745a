// Starts an Xvfb of its own (on whichever display is free), points Qt's xcb
// platform at it and runs the tests there; stops the server at the end.
// Listing the tests starts no server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStandardPaths>
#include <cstring>
#include <string>
#include <vector>

#include "x_session.h"

namespace gui::test {

QString& xMissing() {
  static QString why;
  return why;
}

namespace {

// A virtual X server for the life of the run.
class xvfb {
 public:
  // Starts it and waits up to 20 s for it to name its display; on failure
  // `why` says what went wrong.
  bool start(std::string& why) {
    int fds[2];
    if (pipe(fds) != 0) {
      why = "no pipe for Xvfb";
      return false;
    }
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb",         "-displayfd", fd,   "-screen",   "0",
                                     "1920x1200x24", "-dpi",       "96", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // The server goes with this process, however it ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      // Its chatter about fonts and keyboards is not the tests' output.
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      why = "Xvfb cannot be started: no fork";
      return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      int status = 0;
      bool gone = waitpid(pid_, &status, WNOHANG) == pid_;
      if (gone) pid_ = -1;
      why = gone && WIFEXITED(status) && WEXITSTATUS(status) == 127
                ? "Xvfb is not installed; scripts/install-deps installs it"
                : "Xvfb named no display within 20 s";
      stop();
      return false;
    }
    display = ":" + number.substr(0, number.find('\n'));
    return true;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~xvfb() { stop(); }
  std::string display;

 private:
  pid_t pid_ = -1;
};

}  // namespace
}  // namespace gui::test

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strstr(argv[i], "--gtest_list_tests");
  gui::test::xvfb server;
  std::string why = "only listing the tests";
  if (!listing && server.start(why)) {
    qputenv("DISPLAY", QByteArray::fromStdString(server.display));
    qputenv("QT_QPA_PLATFORM", "xcb");
    why.clear();
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  int rc = 0;
  {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmerton Tern"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillmerton Tern"));
    if (why.empty() && QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
      why = "xdotool is not installed; scripts/install-deps installs it";
    }
    gui::test::xMissing() = QString::fromStdString(why);
    ::testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();
  }
  return rc;
}
