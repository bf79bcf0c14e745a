// One way of writing a file that must survive a crash: the bytes go to a new
// temporary file in the target's own folder (so the final step cannot cross
// file systems), are flushed to the disk, and only then appear under the
// final name, after which the folder is flushed too. After a crash a reader
// finds the old file or the new one whole, never a torn one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "raru/error.h"
#include "raru/json.h"

namespace raru {

class DurableFile {
 public:
  // How the finished file takes its name.
  enum class Place {
    Replace,       // renamed over whatever is at the name
    KeepExisting,  // only when the name is free: a file already there wins
  };

  struct Options {
    // Permission bits of the new file, exactly (the umask does not apply);
    // none: 0666 less the umask, as for any file the user makes.
    std::optional<unsigned> mode = 0600;
    // A name in the target's folder ending in "XXXXXX", which is filled in;
    // empty: "." + the target's name + "." + 12 hex digits + ".tmp".
    std::string tempPattern;
  };

  // Creates the temporary file, exclusively, and takes the writer's hold on
  // it (leftovers.h) until its name is gone. Fails with "<path>: <reason>"
  // (SysError).
  [[nodiscard]] static Result<std::unique_ptr<DurableFile>> Create(const std::string& path,
                                                                   const Options& options);
  [[nodiscard]] static Result<std::unique_ptr<DurableFile>> Create(const std::string& path) {
    return Create(path, Options{});
  }
  // Removes the temporary file unless Commit succeeded.
  ~DurableFile();
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;

  // Writes all of `bytes` (unbuffered). After a failure every later call
  // returns that same error. Failures read "<path>: <reason>" (SysError).
  [[nodiscard]] Status Write(std::string_view bytes);

  // Flushes the file to the disk, closes it and gives it its name. With
  // KeepExisting an existing file at the name stays, and that is success; on
  // a file system without hard links (FAT, exFAT) the file is renamed into
  // place when the name is still free. Failures read "<path>: <reason>"
  // (SysError), leave whatever was at the name untouched and the temporary
  // file to the destructor.
  [[nodiscard]] Status Commit(Place place = Place::Replace);

  // The temporary file's path while it exists, else empty.
  const std::string& TempPath() const { return temp_; }
  const std::string& Path() const { return path_; }
  // The open descriptor of the temporary file (-1 once closed), for a caller
  // that must take a lock on it while writing.
  int Fd() const { return fd_; }

 private:
  DurableFile(std::string path, std::string temp, int fd, int hold);
  Status fail(int err);
  void discard();
  void releaseHold();

  std::string path_;
  std::string temp_;
  int fd_ = -1;
  // A second descriptor of the temporary file that keeps the hold past the
  // checked close, until the name is gone.
  int hold_ = -1;
  std::optional<Error> err_;
  bool committed_ = false;
};

// `bytes` as the whole new content of `path` through a DurableFile.
[[nodiscard]] Status WriteFileDurably(const std::string& path, std::string_view bytes,
                                      unsigned mode = 0600);

// Creates `dir` and every missing parent, each new one owner-only (0700).
// Fails with "не удалось создать папку <dir>: <reason>".
[[nodiscard]] Status MakePrivateDirs(const std::string& dir);

// `value` indented by two spaces as the whole new content of `path`, owner
// read/write only. A value holding text that is not UTF-8 fails before
// anything is written. Failures read "не удалось записать файл: <cause>".
[[nodiscard]] Status WriteJsonFile(const std::string& path, const Json& value);

}  // namespace raru
