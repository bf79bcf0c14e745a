// A private Xvfb for the tests that need a real X server, started before
// any Qt object exists. The server picks a free display itself
// (-displayfd), so runs side by side never contend for a number, and it
// ends with the thread that started it, however the process ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testx {

class Xvfb {
 public:
  Xvfb() = default;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() { stop(); }

  // Starts a 1920x1200 server with `extra` arguments and waits up to 20 s
  // for it to name its display (then in `display`); on failure `why` says
  // what went wrong and nothing is left running.
  bool start(std::string& why, const std::vector<std::string>& extra = {}) {
    // Looked up before the fork: the child of a process with threads may
    // only make calls that take no lock until it execs.
    const std::string path = find("Xvfb");
    if (path.empty()) {
      why = "Xvfb is not installed; scripts/install-deps installs it";
      return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      why = "no pipe for Xvfb";
      return false;
    }
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-screen",   "0",          "1920x1200x24",
                                     "-nolisten", "tcp"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      // Its chatter about fonts and keyboards is not the tests' output.
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      execv(path.c_str(), argv.data());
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
      why = "Xvfb named no display within 20 s";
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

  bool running() const { return pid_ > 0; }

  std::string display;  // ":N" once started

 private:
  // The first executable `name` on PATH, or "".
  static std::string find(const std::string& name) {
    const char* env = getenv("PATH");
    std::string dirs = env ? env : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
      size_t end = dirs.find(':', at);
      if (end == std::string::npos) end = dirs.size();
      const std::string dir = dirs.substr(at, end - at);
      const std::string full = (dir.empty() ? std::string(".") : dir) + "/" + name;
      if (access(full.c_str(), X_OK) == 0) return full;
      at = end + 1;
    }
    return "";
  }

  pid_t pid_ = -1;
};

}  // namespace testx
