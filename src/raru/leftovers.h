// The temporary files this program writes: the unfinished copy of a daily
// backup beside a book, the unfinished file of an export beside its target,
// and the undo image in the system's temporary folder. The process writing
// one holds an exclusive flock on it for as long as the file is in use, so a
// file that nobody holds and that was last written a while ago is what a
// killed process left behind, and may go.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace raru {

// Takes the writer's hold on a temporary file just made; it lasts until the
// last descriptor of that open file is closed (a dup() keeps it). Best
// effort: where the file system has no flock the file is merely never
// provably stale.
void HoldTemp(int fd);

// The names of this program's temporary files.
// ".quillmerton-backup-XXXXXX", and "… - Backup of <book>.partial-XXXXXX" of
// earlier versions.
bool IsBackupTemp(std::string_view name);
// "quillmerton-undo-XXXXXX.db".
bool IsUndoTemp(std::string_view name);
// ".<target>.<12 hex digits>.tmp" for an export to `target`.
bool IsExportTemp(std::string_view name, std::string_view target);

// How long a temporary file must have been left alone before it counts as
// stale: it covers the moment between creating a file and taking its hold.
inline constexpr int kStaleSeconds = 60;

// Removes every regular file directly in `dir` whose name `ours` accepts,
// that no process holds and that is at least kStaleSeconds old. Never fails:
// a leftover that cannot be looked at or removed simply stays.
void RemoveStale(const std::filesystem::path& dir,
                 const std::function<bool(std::string_view)>& ours);

}  // namespace raru
