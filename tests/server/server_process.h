// Starts skyfold-server for a test: a fresh data folder, port 0 on
// 127.0.0.1, and the base address read from its "listening on" line.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

inline std::filesystem::path TempDir(const std::string& tag) {
  auto base = std::filesystem::temp_directory_path() /
              ("qmt-" + tag + "-" + std::to_string(::getpid()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(base);
  return base;
}

// The executable the tests start: the one built with them, or the one
// SKYFOLD_SERVER_BINARY names (to measure another build against the same
// tests, as scripts/server-load does).
inline const char* ServerBinary() {
  const char* other = std::getenv("SKYFOLD_SERVER_BINARY");
  return other != nullptr && *other != '\0' ? other : SKYFOLD_SERVER;
}

// Runs `skyfold-server add-user --data dir email` with the password on its
// standard input; gives its exit code and what it wrote to stderr.
inline int AddUser(const std::filesystem::path& dir, const std::string& email,
                   const std::string& password, std::string* err = nullptr) {
  std::string errFile = dir.string() + ".add-user.err";
  std::string cmd = std::string("'") + ServerBinary() + "' add-user --data '" + dir.string() +
                    "' '" + email + "' 2>'" + errFile + "' >/dev/null";
  FILE* p = ::popen(cmd.c_str(), "w");
  if (!p) return -1;
  std::fputs((password + "\n").c_str(), p);
  int rc = ::pclose(p);
  if (err) {
    FILE* f = std::fopen(errFile.c_str(), "r");
    err->clear();
    if (f) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) err->append(buf, n);
      std::fclose(f);
    }
  }
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A self-signed certificate for 127.0.0.1 in dir/name.pem and its key in
// dir/name.key, made by openssl.
inline bool MakeCertificate(const std::filesystem::path& dir, const std::string& name) {
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      (dir / (name + ".key")).string() + "' -out '" + (dir / (name + ".pem")).string() +
      "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

class ServerProcess {
 public:
  explicit ServerProcess(std::filesystem::path dir, std::vector<std::string> extra = {})
      : dir_(std::move(dir)), extra_(std::move(extra)) {}
  ~ServerProcess() { Stop(); }

  // Starts the server and waits (at most 20 s) for its "listening on" line.
  ::testing::AssertionResult Start() {
    int out[2];
    if (::pipe(out) != 0) return ::testing::AssertionFailure() << "pipe";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<std::string> args = {
          ServerBinary(), "--data", dir_.string(), "--listen", "127.0.0.1", "--port", "0"};
      args.insert(args.end(), extra_.begin(), extra_.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(ServerBinary(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd pfd{out[0], POLLIN, 0};
      if (::poll(&pfd, 1, 200) <= 0) continue;
      char c;
      if (::read(out[0], &c, 1) != 1) break;
      line += c;
    }
    ::close(out[0]);
    const std::string prefix = "listening on ";
    if (!line.starts_with(prefix) || line.back() != '\n') {
      return ::testing::AssertionFailure() << "server said: " << line;
    }
    banner_ = line.substr(0, line.size() - 1);
    base_ = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    base_ = base_.substr(0, base_.find(' '));
    port_ = std::stoi(base_.substr(base_.rfind(':') + 1));
    return ::testing::AssertionSuccess();
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

  const std::string& Base() const { return base_; }
  pid_t Pid() const { return pid_; }
  // The first line it printed ("listening on …").
  const std::string& Banner() const { return banner_; }
  int Port() const { return port_; }

 private:
  std::filesystem::path dir_;
  std::vector<std::string> extra_;
  std::string banner_;
  pid_t pid_ = -1;
  std::string base_;
  int port_ = 0;
};

}  // namespace testutil
