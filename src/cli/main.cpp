#include <iostream>

#include "cli/commands.h"
#include "raru/book.h"

int main(int argc, char** argv) {
  cli::KeepBooksUntilExit();
  // Each command reads its book through once and exits: pages a larger
  // cache kept would not be read again.
  raru::SetBookCacheKiB(512);
  std::vector<std::string> args(argv + 1, argv + argc);
  return cli::Run(args, std::cout, std::cerr);
}
