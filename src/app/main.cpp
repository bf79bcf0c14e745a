// quillmerton-gui: the desktop program. Usage: quillmerton-gui [-readonly] [book.qmt]
#include <cstdio>
#include <string>
#include <vector>

#include "gui/cmdline.h"
#include "gui/run.h"

int main(int argc, char** argv) {
  // With argc at 0 both ends of the range are argv, so the list is simply empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string program = argc > 0 ? argv[0] : "quillmerton-gui";
  gui::cmdLine cl = gui::parseCommandLine(args, program);
  // A negative exitCode means go on; zero or more ends the program here.
  if (cl.exitCode >= 0) {
    std::fputs(cl.message.c_str(), stderr);
    return cl.exitCode;
  }
  return gui::Run(cl.path, cl.readOnly, argc, argv);
}
