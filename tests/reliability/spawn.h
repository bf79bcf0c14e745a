// Starting a driver program as a child process the test may kill at any
// moment, its output kept in a file for when it fails.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace reliability {

// Starts `args` (the program's path first) with its output and errors
// appended to `log`; `inChild`, when given, runs in the child just before
// the program (more descriptors, the environment). The child's pid, -1 when
// none could be made.
inline pid_t SpawnLogged(std::vector<std::string> args, const std::filesystem::path& log,
                         const std::function<void()>& inChild = {}) {
  // Everything the child needs is made before the fork.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    if (inChild) inChild();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace reliability
