/*
 * Implements the byte sinks that exports write through: in memory, buffered over another sink, and
 * into a file. Each keeps its first error in err_ and answers later writes with it. File output
 * gathers in a buffer, goes to a temporary file block by block, and reaches its final name only
 * through Commit.
 */
#include "raru/sink.h"

#include <filesystem>

#include "raru/durable_file.h"
#include "raru/leftovers.h"

namespace raru {

// ---- MemorySink ----

Status MemorySink::Write(std::string_view bytes) {
  if (err_) {
    refused_++;
    return std::unexpected(*err_);
  }
  if (limit_ && bytes_.size() + bytes.size() > *limit_) {
    // Keeps the part that fits: with a limit of 10 and 8 bytes held, a write of 5 stores 2 and
    // fails.
    bytes_.append(bytes.substr(0, *limit_ - bytes_.size()));
    err_ = Error("запись: нет места");
    refused_++;
    return std::unexpected(*err_);
  }
  bytes_.append(bytes);
  return {};
}

// ---- BufferedSink ----

BufferedSink::BufferedSink(Sink& below, size_t size) : below_(below), size_(size) {
  buf_.reserve(size_);
}

Status BufferedSink::spill() {
  if (buf_.empty()) return {};
  auto st = below_.Write(buf_);
  // Cleared even when the write failed; the stored error then stops later calls, so no bytes can
  // follow the gap.
  buf_.clear();
  if (!st) err_ = st.error();
  return st;
}

Status BufferedSink::Write(std::string_view bytes) {
  if (err_) return std::unexpected(*err_);
  if (buf_.size() + bytes.size() <= size_) {
    buf_.append(bytes);
    return {};
  }
  // Gathered bytes must go first to keep the order. With size 8 and 5 bytes held, a write of 4
  // spills the 5 and is then buffered, while a write of 8 or more goes straight down.
  if (auto st = spill(); !st) return st;
  if (bytes.size() >= size_) {
    auto st = below_.Write(bytes);
    if (!st) err_ = st.error();
    return st;
  }
  buf_.append(bytes);
  return {};
}

Status BufferedSink::Flush() {
  if (err_) return std::unexpected(*err_);
  if (auto st = spill(); !st) return st;
  auto st = below_.Flush();
  if (!st) err_ = st.error();
  return st;
}

// The returned reference may point into `holder`, so the holder must outlive its use. The caller
// still has to flush a new buffer, since its destructor does not.
Sink& Buffered(Sink& sink, size_t size, std::unique_ptr<BufferedSink>& holder) {
  if (sink.BufferSize() >= size) return sink;
  holder = std::make_unique<BufferedSink>(sink, size);
  return *holder;
}

// ---- FileSink ----

FileSink::FileSink(std::unique_ptr<DurableFile> file) : file_(std::move(file)) {
  buf_.reserve(kBufferSize);
}

// Defined here because the header only declares DurableFile, and unique_ptr needs the complete
// type to delete it.
FileSink::~FileSink() = default;

Result<std::unique_ptr<FileSink>> FileSink::Create(const std::string& path) {
  const std::filesystem::path target(path);
  // What an export killed on its way to this same file left behind.
  const std::string name = target.filename().string();
  // Runs before the new temporary file exists, so the cleanup cannot match it.
  RemoveStale(target.parent_path(), [&name](std::string_view n) { return IsExportTemp(n, name); });
  auto file = DurableFile::Create(path, {.mode = std::nullopt});
  if (!file) return std::unexpected(file.error());
  return std::unique_ptr<FileSink>(new FileSink(std::move(*file)));
}

const std::string& FileSink::TempPath() const { return file_->TempPath(); }

Status FileSink::failed(Status st) {
  if (!st) err_ = st.error();
  return st;
}

Status FileSink::Flush() {
  if (err_) return std::unexpected(*err_);
  if (buf_.empty()) return {};
  auto st = failed(file_->Write(buf_));
  buf_.clear();
  return st;
}

Status FileSink::Write(std::string_view bytes) {
  if (err_) return std::unexpected(*err_);
  while (!bytes.empty()) {
    size_t room = kBufferSize - buf_.size();
    size_t take = bytes.size() < room ? bytes.size() : room;
    buf_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    // A full buffer is flushed at once, so `room` is at least 1 on every pass and the loop always
    // advances.
    if (buf_.size() == kBufferSize) {
      if (auto st = Flush(); !st) return st;
    }
  }
  return {};
}

Status FileSink::Commit() {
  // Flush returns a stored error first, so a failed write blocks the rename even if the writer
  // ignored it.
  if (auto st = Flush(); !st) return st;
  return failed(file_->Commit());
}

Status WriteFileSafely(const std::string& path, const std::function<Status(Sink&)>& write) {
  auto sink = FileSink::Create(path);
  if (!sink) return std::unexpected(sink.error());
  if (auto st = write(**sink); !st) return st;
  return (*sink)->Commit();
}

}  // namespace raru
