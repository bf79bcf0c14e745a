// Byte sinks: where the exports write their bytes. A sink takes bytes in
// order and reports the first failure; after it has failed once it keeps
// failing with that same error and takes nothing more, so a writer may stop
// at the first error it sees or carry on blindly and lose nothing but time.
// Sinks are not thread-safe: one writer at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "raru/error.h"

namespace raru {

class DurableFile;

class Sink {
 public:
  virtual ~Sink() = default;

  // Takes all of `bytes`, or fails with the first error of this sink.
  [[nodiscard]] virtual Status Write(std::string_view bytes) = 0;
  // Passes gathered bytes on to their destination; the first error so far.
  [[nodiscard]] virtual Status Flush() { return {}; }
  // How many bytes the sink gathers before passing them on; 0 when every
  // Write goes straight through.
  virtual size_t BufferSize() const { return 0; }
};

// Keeps everything in memory. With a limit it takes bytes up to the limit
// and then fails with "запись: нет места", keeping the bytes that fit, the
// way a full disk would; it counts the writes it refused.
class MemorySink : public Sink {
 public:
  MemorySink() = default;
  explicit MemorySink(size_t limit) : limit_(limit) {}

  Status Write(std::string_view bytes) override;

  const std::string& Bytes() const { return bytes_; }
  // Calls of Write that failed, the first failing one included.
  size_t Refused() const { return refused_; }

 private:
  std::string bytes_;
  std::optional<size_t> limit_;
  std::optional<Error> err_;
  size_t refused_ = 0;
};

// Gathers small writes into blocks of `size` bytes for the sink below it,
// which it does not own and which must outlive it. A write larger than the
// free space goes through once the gathered bytes are out. Flush passes the
// rest on and flushes the sink below.
class BufferedSink : public Sink {
 public:
  BufferedSink(Sink& below, size_t size);

  Status Write(std::string_view bytes) override;
  Status Flush() override;
  size_t BufferSize() const override { return size_; }

 private:
  Status spill();

  Sink& below_;
  size_t size_;
  std::string buf_;
  std::optional<Error> err_;
};

// `sink` itself when it already gathers at least `size` bytes, otherwise a
// BufferedSink of `size` over it, kept in `holder`.
Sink& Buffered(Sink& sink, size_t size, std::unique_ptr<BufferedSink>& holder);

// Writes a new file that appears under its final name only when complete,
// through a DurableFile whose mode is left to the umask, as for any file the
// user makes. A FileSink destroyed without a successful Commit removes its
// temporary file and leaves whatever was at `path` untouched.
class FileSink : public Sink {
 public:
  // Creates the temporary file after removing the stale ones of earlier
  // exports to the same path. Fails with "<path>: <reason>" (SysError).
  [[nodiscard]] static Result<std::unique_ptr<FileSink>> Create(const std::string& path);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  Status Write(std::string_view bytes) override;
  Status Flush() override;
  size_t BufferSize() const override { return kBufferSize; }

  // Flushes, syncs to disk, closes and renames the file over the target.
  // After a failed write it returns that write's error and renames nothing.
  [[nodiscard]] Status Commit();

  // The temporary file's path, while it exists.
  const std::string& TempPath() const;

  static constexpr size_t kBufferSize = 64 * 1024;

 private:
  explicit FileSink(std::unique_ptr<DurableFile> file);
  Status failed(Status st);

  std::unique_ptr<DurableFile> file_;
  std::string buf_;
  std::optional<Error> err_;
};

// Creates the file at `path` through `write` safely: `write` fills a
// FileSink, and the file replaces `path` only when `write` and the commit
// succeed. On failure nothing is left behind, an older file at `path` stays
// as it was, and the first error is returned.
[[nodiscard]] Status WriteFileSafely(const std::string& path,
                                     const std::function<Status(Sink&)>& write);

}  // namespace raru
