// The command line of the desktop program: an optional -readonly flag, then
// an optional book path.
#pragma once

#include <string>
#include <vector>

namespace gui {

struct cmdLine {
  bool readOnly = false;
  std::string path;
  // -1 to go on; otherwise the process ends with this code after `message`
  // has been printed to the standard error stream.
  int exitCode = -1;
  std::string message;
};

// Parses the arguments after the program name. Flags are recognised only
// before the first positional argument (or "--"); the first positional one
// is the book path and the rest are ignored. "-h"/"-help" give the usage and
// code 0; an unknown flag or a bad value gives the error, the usage and code 2.
cmdLine parseCommandLine(const std::vector<std::string>& args, const std::string& program);

// "Usage of <program>:" and the one flag with its help text.
std::string usageText(const std::string& program);

}  // namespace gui
