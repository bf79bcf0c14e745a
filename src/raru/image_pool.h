// Book images for the undo history, stored as shared fixed-size chunks.
// Consecutive images of one book differ in a few database pages, so a chunk
// that several images hold is kept once: thirty undo steps cost about one
// copy of the file plus the pages the changes touched.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "raru/db.h"

namespace raru {

// One image, as references into the pool that made it. Copies share chunks.
class PagedImage {
 public:
  PagedImage() = default;
  // The image's bytes, reassembled.
  Blob Bytes() const;
  size_t Size() const { return size_; }

 private:
  friend class ImagePool;
  std::vector<std::shared_ptr<const std::string>> chunks_;
  size_t size_ = 0;
};

// Interns chunks so that equal chunks of different images share storage.
// Not thread-safe: the owner (the Store, under its lock) serialises calls.
class ImagePool {
 public:
  // Chunk size: SQLite pages are aligned to their size, which is a power of
  // two, so 4096-byte chunks line up with pages of every size.
  static constexpr size_t kChunk = 4096;

  PagedImage Intern(const Blob& image);
  // Chunks currently held by at least one image (for tests).
  size_t LiveChunks();

 private:
  void sweep();
  // Chunk hash → chunks with that hash; entries expire with their images.
  std::unordered_multimap<size_t, std::weak_ptr<const std::string>> chunks_;
  size_t sweepAt_ = 1024;
};

}  // namespace raru
