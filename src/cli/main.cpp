#include <QCoreApplication>
#include <iostream>

#include "cli/commands.h"

int main(int argc, char** argv) {
  // The network client runs its event loop on a thread of its own, which Qt
  // allows only once an application object exists.
  QCoreApplication app(argc, argv);
  cli::KeepBooksUntilExit();
  std::vector<std::string> args(argv + 1, argv + argc);
  return cli::Run(args, std::cout, std::cerr);
}
