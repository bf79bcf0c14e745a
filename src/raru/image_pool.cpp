/*
 * Stores images as lists of shared chunks and puts them back together on request. Intern cuts an
 * image into pieces and looks each up by hash, reusing a live equal chunk or adding a new one. The
 * pool holds weak references, so a chunk's memory lives as long as some image uses it, and sweep
 * clears the dead entries.
 */
#include "raru/image_pool.h"

#include <cstring>
#include <string_view>

namespace raru {

Blob PagedImage::Bytes() const {
  Blob out;
  out.reserve(size_);
  for (const auto& c : chunks_) out.insert(out.end(), c->begin(), c->end());
  return out;
}

PagedImage ImagePool::Intern(const Blob& image) {
  PagedImage img;
  img.size_ = image.size();
  img.chunks_.reserve((image.size() + kChunk - 1) / kChunk);
  const char* base = reinterpret_cast<const char*>(image.data());
  for (size_t off = 0; off < image.size(); off += kChunk) {
    std::string_view piece(base + off, std::min(kChunk, image.size() - off));
    size_t h = std::hash<std::string_view>{}(piece);
    std::shared_ptr<const std::string> found;
    auto [lo, hi] = chunks_.equal_range(h);
    for (auto it = lo; it != hi; ++it) {
      auto held = it->second.lock();
      // Equal hashes do not prove equal bytes, and an expired entry locks to null, so both are
      // checked.
      if (held && *held == piece) {
        found = std::move(held);
        break;
      }
    }
    if (!found) {
      found = std::make_shared<const std::string>(piece);
      chunks_.emplace(h, found);
    }
    img.chunks_.push_back(std::move(found));
  }
  if (chunks_.size() > sweepAt_) sweep();
  return img;
}

void ImagePool::sweep() {
  for (auto it = chunks_.begin(); it != chunks_.end();) {
    if (it->second.expired()) {
      it = chunks_.erase(it);
    } else {
      ++it;
    }
  }
  // Doubling the survivors spaces out the full scans: with 5000 live chunks the next sweep waits
  // until the map exceeds 10000 entries.
  sweepAt_ = std::max<size_t>(1024, chunks_.size() * 2);
}

size_t ImagePool::LiveChunks() {
  sweep();
  return chunks_.size();
}

}  // namespace raru
