// The quillmerton command-line tool: every command takes the book path
// first, prints readable text (or JSON with --json) to `out`, errors to
// `err`, and gives the exit code: 0 success, 1 an error, 2 a usage mistake.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cli {

// args are the words after the program name.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// From now on every book a command reads stays in memory until the process
// ends. For a process that exits right after Run: freeing a large book costs
// more than the rest of a short command.
void KeepBooksUntilExit();

}  // namespace cli
