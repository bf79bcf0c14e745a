// The daily backup copies the ledger core makes beside each book
// ("YYYY-MM-DD - Backup of <file>"): the service keeps the last days' ones.
#pragma once

#include <filesystem>
#include <string>

namespace skyfold {

// Removes the backup copies of book file `book` whose date is more than
// `keepDays` - 1 days before `today` ("YYYY-MM-DD"). Others' copies, and
// names that do not parse, are left alone; failures to remove are ignored
// (the next pass tries again). Gives the number removed.
int PruneBackups(const std::filesystem::path& book, const std::string& today, int keepDays = 7);

}  // namespace skyfold
