// A cloud replica in a fresh temporary folder: a new empty book placed as
// the replica of server book 3, opened as a Book.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "cloud/book.h"
#include "cloud/client.h"
#include "cloud/replica.h"
#include "raru/book.h"

namespace testutil {

// A file that cannot be opened gives an empty blob, not an error.
inline raru::Blob readBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return raru::Blob(s.begin(), s.end());
}

class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "qmt-cloud-XXXXXX").string();
    // mkdtemp writes the new name over the XXXXXX in t, so the buffer must be writable.
    char* d = ::mkdtemp(t.data());
    if (d == nullptr) throw std::runtime_error("mkdtemp");
    path_ = d;
  }
  ~TempDir() {
    // The error_code form reports failure without throwing, as a destructor must not throw.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The bytes of a new, empty book file.
inline raru::Blob emptyBookBytes(const std::filesystem::path& dir) {
  auto p = dir / "fresh.qmt";
  std::filesystem::remove(p);
  auto s = raru::Create(p.string());
  if (!s) throw std::runtime_error(s.error().Text());
  auto bytes = readBytes(p);
  std::filesystem::remove(p);
  return bytes;
}

// A Book from Open must go before its Replica, whose end removes the folder; tests get this by
// declaring the Replica first.
struct Replica {
  TempDir dir;
  std::string path;
  cloud::Meta meta;

  explicit Replica(std::string server = "http://127.0.0.1:1", int64_t version = 5) {
    // The folder 3 repeats the book id in meta; Place has to create the folders, as nothing here
    // does.
    path = (dir.Path() / "acc" / "3" / "Книга.qmt").string();
    meta = cloud::Meta{server, "ann@example.com", 3, "Книга", version};
    auto s = cloud::Place(path, emptyBookBytes(dir.Path()), meta);
    if (!s) throw std::runtime_error(s.error().Text());
  }

  std::unique_ptr<cloud::Book> Open(cloud::Client c) {
    // A failure is recorded and nullptr returned, so a caller has to check the pointer.
    auto b = cloud::OpenBook(path, false, std::move(c));
    if (!b) {
      ADD_FAILURE() << b.error().Text();
      return nullptr;
    }
    return std::move(*b);
  }
  std::unique_ptr<cloud::Book> Open() { return Open(cloud::New(meta.Server, "tok", "c0ffee")); }
};

}  // namespace testutil
