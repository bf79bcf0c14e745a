// Placeholder bodies until this file's operations are built; each fails plainly.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "raru/store.h"

namespace raru {

Status Store::Read(const ReadFn& fn) { return Fail("не реализовано"); }
Status Store::Undo() { return Fail("не реализовано"); }
Status Store::Redo() { return Fail("не реализовано"); }
UndoLabelPair Store::UndoLabels() { return {}; }
std::string Store::BackupPath() { return {}; }
Result<Blob> Store::Snapshot() { return Fail("не реализовано"); }
Status Store::Replace(const Blob& bytes) { return Fail("не реализовано"); }
Status Store::Close() { return Fail("не реализовано"); }
Status Store::Mutate(const std::string& label, const MutationFn& fn) { return Fail("не реализовано"); }

}  // namespace raru
