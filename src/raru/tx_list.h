#pragma once

// A sequence of records whose copies share their storage: the records lie in
// chunks of a bounded size, and a copy of the list copies only the chunk
// handles. A write first takes a private copy of the one chunk it touches,
// so an edit of a big list costs what it changes, and a holder of an older
// copy keeps seeing exactly what it had.
//
// Reading one list from several threads at once is safe; a chunk is never
// written while another list shares it, and the share counts are atomic.
// Writing needs the list to itself, as with std::vector.
//
// Iteration and the const accessors never copy. The non-const accessors
// (operator[], at, front, back) take the chunk's private copy first; there
// is no mutable iteration, so reading a non-const list never copies by
// accident.
//
// A place can also be named by a Where (the list's number for its chunk and
// the place in the chunk), which stays right while records elsewhere come
// and go: an index kept beside the list then only needs the records of the
// chunks an edit laid out anew (eachRelaid), not everything after the edit.

#include <algorithm>
#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace raru {

// Of the record counts in [lo, hi], the one whose block (with the
// allocator's 16-byte header) leaves the least of its last page unused:
// blocks this big are served by whole pages, so a page part-used by every
// chunk would add a page per chunk to the resident memory.
template <class T>
constexpr size_t fullPages(size_t lo, size_t hi) {
  size_t best = lo, waste = SIZE_MAX;
  for (size_t n = lo; n <= hi; n++) {
    const size_t bytes = n * sizeof(T) + 16, w = (4096 - bytes % 4096) % 4096;
    if (w < waste) best = n, waste = w;
  }
  return best;
}

template <class T>
class ChunkedList {
 public:
  // Chunks hold at most kMax records; an edit leaves none below kMin but
  // the last ones of a short list.
  static constexpr size_t kMax = fullPages<T>(768, 1280);
  static constexpr size_t kMin = kMax / 4;

  using value_type = T;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;

  // A place as the list's number for its chunk and the place in the chunk.
  // An edit that adds or removes records of a chunk lays it out anew under
  // a new number, and eachRelaid names its records; writing records through
  // operator[] keeps every Where.
  struct Where {
    uint32_t chunk = 0;
    uint32_t offset = 0;
  };

 private:
  static constexpr uint32_t kNoSlot = UINT32_MAX;
  struct Chunk {
    std::atomic<uint32_t> refs{1};
    std::vector<T> items;
  };
  // A counted handle to a chunk.
  class Ref {
   public:
    Ref() = default;
    explicit Ref(std::vector<T>&& items) : p_(new Chunk) { p_->items = std::move(items); }
    Ref(const Ref& o) : slot(o.slot), born(o.born), p_(o.p_) {
      if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Ref(Ref&& o) noexcept : slot(o.slot), born(o.born), p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
      std::swap(p_, o.p_);
      std::swap(slot, o.slot);
      std::swap(born, o.born);
      return *this;
    }
    ~Ref() {
      if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
    }
    const std::vector<T>& get() const { return p_->items; }
    // The chunk for writing: copied first when another list shares it.
    std::vector<T>& own() {
      // Acquire: a list that let go of it read it before.
      if (p_->refs.load(std::memory_order_acquire) != 1) {
        Ref copy(std::vector<T>(p_->items));
        copy.slot = slot;  // the same records in the same places
        copy.born = born;
        *this = std::move(copy);
      }
      return p_->items;
    }
    bool shared() const { return p_->refs.load(std::memory_order_acquire) != 1; }

    // This list's number for the chunk (kNoSlot: laid out anew, not yet
    // numbered), and the list's count of layouts when it got it.
    uint32_t slot = kNoSlot;
    uint64_t born = 0;

   private:
    Chunk* p_ = nullptr;
  };

 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return base_[pos_ - first_]; }
    pointer operator->() const { return base_ + (pos_ - first_); }
    reference operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() {
      if (++pos_ == last_ && c_ + 1 < l_->chunks_.size()) load(c_ + 1);
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++*this;
      return old;
    }
    const_iterator& operator--() {
      if (pos_ == first_) load(c_ - 1);
      --pos_;
      return *this;
    }
    const_iterator operator--(int) {
      auto old = *this;
      --*this;
      return old;
    }
    const_iterator& operator+=(difference_type n) {
      pos_ = static_cast<size_t>(static_cast<difference_type>(pos_) + n);
      if (pos_ < first_ || pos_ >= last_) seek();
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.pos_) - static_cast<difference_type>(b.pos_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.pos_ == b.pos_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.pos_ <=> b.pos_;
    }
    // The place in the list.
    size_t index() const { return pos_; }

   private:
    friend class ChunkedList;
    const_iterator(const ChunkedList* l, size_t pos) : l_(l), pos_(pos) { seek(); }
    void load(size_t c) {
      c_ = c;
      const auto& items = l_->chunks_[c].get();
      base_ = items.data();
      first_ = l_->starts_[c];
      last_ = first_ + items.size();
    }
    void seek() {
      if (l_->chunks_.empty()) {
        base_ = nullptr;
        first_ = last_ = 0;
        return;
      }
      load(pos_ >= l_->size_ ? l_->chunks_.size() - 1 : l_->chunkOf(pos_));
    }
    const ChunkedList* l_ = nullptr;
    size_t pos_ = 0, c_ = 0, first_ = 0, last_ = 0;
    const T* base_ = nullptr;
  };
  using iterator = const_iterator;

  ChunkedList() = default;
  ChunkedList(std::initializer_list<T> items) : ChunkedList(std::vector<T>(items)) {}
  ChunkedList(std::vector<T>&& items) { fill(std::move(items)); }
  ChunkedList(const std::vector<T>& items) { fill(std::vector<T>(items)); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The storage grows a chunk at a time; nothing to reserve.
  void reserve(size_t) {}
  void clear() {
    chunks_.clear();
    starts_.clear();
    chunkAt_.clear();
    size_ = 0;
  }

  // The Where of place pos (< size()).
  Where where(size_t pos) const {
    const size_t c = chunkOf(pos);
    return {chunks_[c].slot, static_cast<uint32_t>(pos - starts_[c])};
  }
  // The place `w` names, or size() when it names none now.
  size_t placeOf(Where w) const {
    if (w.chunk >= chunkAt_.size()) return size_;
    const uint32_t c = chunkAt_[w.chunk];
    if (c == kNoSlot || w.offset >= chunks_[c].get().size()) return size_;
    return starts_[c] + w.offset;
  }
  // A mark of the layout as it is now, for eachRelaid.
  uint64_t mark() const { return laid_; }
  // Calls fn(place, where, record) for every record of the chunks laid out
  // anew since `since` was this list's mark(); mark 0: every record.
  template <class Fn>
  void eachRelaid(uint64_t since, Fn&& fn) const {
    for (size_t c = 0; c < chunks_.size(); c++) {
      if (chunks_[c].born <= since) continue;
      const auto& items = chunks_[c].get();
      for (size_t o = 0; o < items.size(); o++) {
        fn(starts_[c] + o, Where{chunks_[c].slot, static_cast<uint32_t>(o)}, items[o]);
      }
    }
  }

  const T& operator[](size_t i) const {
    const size_t c = chunkOf(i);
    return chunks_[c].get()[i - starts_[c]];
  }
  T& operator[](size_t i) {
    const size_t c = chunkOf(i);
    return chunks_[c].own()[i - starts_[c]];
  }
  const T& at(size_t i) const {
    if (i >= size_) throw std::out_of_range("ChunkedList::at");
    return (*this)[i];
  }
  T& at(size_t i) {
    if (i >= size_) throw std::out_of_range("ChunkedList::at");
    return (*this)[i];
  }
  const T& front() const { return chunks_.front().get().front(); }
  const T& back() const { return chunks_.back().get().back(); }
  T& front() { return chunks_.front().own().front(); }
  T& back() { return chunks_.back().own().back(); }

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  void push_back(T v) { emplace_back(std::move(v)); }
  template <class... A>
  T& emplace_back(A&&... a) {
    if (chunks_.empty() || chunks_.back().get().size() >= kMax) {
      std::vector<T> items;
      items.reserve(kMax);
      starts_.push_back(size_);
      chunks_.emplace_back(std::move(items));
      relabel();
    }
    auto& items = chunks_.back().own();
    items.emplace_back(std::forward<A>(a)...);
    // The records before keep their places; the new one is named.
    chunks_.back().born = ++laid_;
    size_++;
    return items.back();
  }

  const_iterator insert(const_iterator at, T v) {
    const size_t pos = at.pos_;
    if (pos >= size_) {
      emplace_back(std::move(v));
      return const_iterator(this, pos);
    }
    const size_t c = chunkOf(pos);
    auto& items = chunks_[c].own();
    items.insert(items.begin() + static_cast<ptrdiff_t>(pos - starts_[c]), std::move(v));
    chunks_[c].slot = kNoSlot;
    if (items.size() > kMax) split(c);
    restart(c);
    return const_iterator(this, pos);
  }
  const_iterator erase(const_iterator at) { return erase(at, at + 1); }
  const_iterator erase(const_iterator first, const_iterator last) {
    const size_t from = first.pos_, to = std::min(last.pos_, size_);
    if (from >= to) return const_iterator(this, from);
    std::vector<size_t> gone;
    gone.reserve(to - from);
    for (size_t i = from; i < to; i++) gone.push_back(i);
    patch(gone, {}, [](const T&, const T&) { return false; });
    return const_iterator(this, from);
  }

  // Removes the records at the places `gone` (ascending), then merges
  // `added` (ordered by `before`) into the list, which `before` orders. Only
  // the chunks that change are copied. Returns the first place whose record
  // may differ from before; size() when none.
  template <class Before>
  size_t patch(const std::vector<size_t>& gone, std::vector<T>&& added, Before before) {
    size_t lo = chunks_.size();
    if (!gone.empty()) lo = std::min(lo, eraseAt(gone));
    if (!added.empty()) lo = std::min(lo, merge(std::move(added), before));
    restart(lo);
    return lo < chunks_.size() ? starts_[lo] : size_;
  }

  bool operator==(const ChunkedList& o) const requires std::equality_comparable<T> {
    return size_ == o.size_ && std::equal(begin(), end(), o.begin());
  }

  // For a pass that reaches the records in random order, as the load's
  // ordering does: the writable start of every chunk (each shared one is
  // copied first), in a list where every chunk but the last is full, so
  // that record i is at result[i / kMax][i % kMax]. Empty when some chunk
  // but the last is not full. The records may be moved anywhere, so every
  // chunk counts as laid out anew.
  std::vector<T*> fullChunks() {
    std::vector<T*> out;
    for (size_t c = 0; c + 1 < chunks_.size(); c++) {
      if (chunks_[c].get().size() != kMax) return {};
    }
    out.reserve(chunks_.size());
    for (auto& r : chunks_) {
      out.push_back(r.own().data());
      r.slot = kNoSlot;
    }
    relabel();
    return out;
  }

  // The number of chunks, and whether this list shares chunk `c` with
  // another; for tests and measurements.
  size_t chunks() const { return chunks_.size(); }
  bool sharesChunk(size_t c) const { return chunks_[c].shared(); }

 private:
  std::vector<Ref> chunks_;     // none empty
  std::vector<size_t> starts_;  // the place of each chunk's first record
  size_t size_ = 0;
  std::vector<uint32_t> chunkAt_;  // by chunk number: its chunk, or kNoSlot
  uint64_t laid_ = 0;              // chunks laid out so far

  // Numbers the chunks laid out anew with the lowest free numbers, and
  // maps every number to its chunk. The number of a chunk that is gone is
  // free: no Where of its records can still be in use.
  void relabel() {
    std::fill(chunkAt_.begin(), chunkAt_.end(), kNoSlot);
    for (size_t c = 0; c < chunks_.size(); c++) {
      const uint32_t slot = chunks_[c].slot;
      if (slot == kNoSlot) continue;
      if (slot >= chunkAt_.size()) chunkAt_.resize(size_t{slot} + 1, kNoSlot);
      chunkAt_[slot] = static_cast<uint32_t>(c);
    }
    size_t free = 0;
    for (size_t c = 0; c < chunks_.size(); c++) {
      Ref& r = chunks_[c];
      if (r.slot != kNoSlot) continue;
      while (free < chunkAt_.size() && chunkAt_[free] != kNoSlot) free++;
      if (free == chunkAt_.size()) chunkAt_.push_back(kNoSlot);
      r.slot = static_cast<uint32_t>(free);
      r.born = ++laid_;
      chunkAt_[free] = static_cast<uint32_t>(c);
    }
    while (!chunkAt_.empty() && chunkAt_.back() == kNoSlot) chunkAt_.pop_back();
  }

  size_t chunkOf(size_t pos) const {
    return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) -
                               starts_.begin()) -
           1;
  }
  // The places of chunks c.. after their sizes changed.
  void restart(size_t c) {
    starts_.resize(chunks_.size());
    size_t at = c == 0 || c > chunks_.size() ? 0 : starts_[c - 1] + chunks_[c - 1].get().size();
    if (c > chunks_.size()) c = 0;
    for (size_t i = c; i < chunks_.size(); i++) {
      starts_[i] = at;
      at += chunks_[i].get().size();
    }
    size_ = at;
    relabel();
  }
  void fill(std::vector<T>&& items) {
    clear();
    for (size_t i = 0; i < items.size(); i += kMax) {
      const size_t n = std::min(kMax, items.size() - i);
      std::vector<T> part(std::make_move_iterator(items.begin() + static_cast<ptrdiff_t>(i)),
                          std::make_move_iterator(items.begin() + static_cast<ptrdiff_t>(i + n)));
      starts_.push_back(size_);
      chunks_.emplace_back(std::move(part));
      size_ += n;
    }
    relabel();
  }
  // Replaces chunk c by pieces of at most kMax records (halves or smaller).
  void place(size_t c, std::vector<T>&& items) {
    const size_t pieces = std::max<size_t>(1, (items.size() + kMax - 1) / kMax);
    if (pieces == 1) {
      chunks_[c] = Ref(std::move(items));
      return;
    }
    std::vector<Ref> out;
    out.reserve(pieces);
    for (size_t p = 0; p < pieces; p++) {
      const size_t a = items.size() * p / pieces, b = items.size() * (p + 1) / pieces;
      out.emplace_back(
          std::vector<T>(std::make_move_iterator(items.begin() + static_cast<ptrdiff_t>(a)),
                         std::make_move_iterator(items.begin() + static_cast<ptrdiff_t>(b))));
    }
    chunks_[c] = std::move(out[0]);
    chunks_.insert(chunks_.begin() + static_cast<ptrdiff_t>(c) + 1,
                   std::make_move_iterator(out.begin() + 1), std::make_move_iterator(out.end()));
  }
  void split(size_t c) { place(c, std::move(chunks_[c].own())); }
  // The records of chunk c, moved out when no other list shares it.
  std::vector<T> take(size_t c) {
    if (chunks_[c].shared()) return chunks_[c].get();
    return std::move(chunks_[c].own());
  }
  // Returns the first chunk that changed.
  size_t eraseAt(const std::vector<size_t>& gone) {
    std::vector<bool> drop(chunks_.size(), false);
    std::vector<size_t> touched;  // chunks that lost some records, ascending
    for (size_t g = 0; g < gone.size();) {
      const size_t c = chunkOf(gone[g]);
      const size_t first = starts_[c], n = chunks_[c].get().size();
      size_t e = g;
      while (e < gone.size() && gone[e] < first + n) e++;
      if (e - g == n) {
        drop[c] = true;
      } else {
        auto& items = chunks_[c].own();
        size_t w = 0;
        for (size_t r = 0, k = g; r < n; r++) {
          if (k < e && gone[k] == first + r) {
            k++;
            continue;
          }
          if (w != r) items[w] = std::move(items[r]);
          w++;
        }
        items.erase(items.begin() + static_cast<ptrdiff_t>(w), items.end());
        chunks_[c].slot = kNoSlot;
      }
      touched.push_back(c);
      g = e;
    }
    // Drop the emptied chunks; the touched ones get their new numbers.
    std::vector<size_t> renumber(chunks_.size());
    size_t w = 0;
    for (size_t r = 0; r < chunks_.size(); r++) {
      renumber[r] = w;
      if (drop[r]) continue;
      if (w != r) chunks_[w] = std::move(chunks_[r]);
      w++;
    }
    chunks_.resize(w);
    size_t lo = renumber[touched.front()];
    // Join each short chunk left to a neighbour, from the last one back.
    for (auto it = touched.rbegin(); it != touched.rend(); ++it) {
      if (drop[*it]) continue;
      size_t c = renumber[*it];
      if (c >= chunks_.size() || chunks_.size() < 2 || chunks_[c].get().size() >= kMin) continue;
      if (c + 1 == chunks_.size()) c--;  // the last joins the one before it
      std::vector<T> both = take(c);
      std::vector<T> next = take(c + 1);
      both.insert(both.end(), std::make_move_iterator(next.begin()),
                  std::make_move_iterator(next.end()));
      chunks_.erase(chunks_.begin() + static_cast<ptrdiff_t>(c) + 1);
      place(c, std::move(both));
      lo = std::min(lo, c);
    }
    return lo;
  }
  // Returns the first chunk that changed.
  template <class Before>
  size_t merge(std::vector<T>&& added, Before before) {
    if (chunks_.empty()) {
      fill(std::move(added));
      return 0;
    }
    size_t lo = chunks_.size(), c = 0;
    for (size_t i = 0; i < added.size();) {
      // The first chunk whose last record comes after this one, else the last.
      const auto first = chunks_.begin() + static_cast<ptrdiff_t>(c);
      c = static_cast<size_t>(
          std::partition_point(first, chunks_.end(),
                               [&](const Ref& r) { return !before(added[i], r.get().back()); }) -
          chunks_.begin());
      if (c == chunks_.size()) c--;
      const bool last = c + 1 == chunks_.size();
      size_t e = i + 1;
      while (e < added.size() && (last || before(added[e], chunks_[c].get().back()))) e++;
      std::vector<T> old = take(c), out;
      out.reserve(old.size() + (e - i));
      std::merge(std::make_move_iterator(old.begin()), std::make_move_iterator(old.end()),
                 std::make_move_iterator(added.begin() + static_cast<ptrdiff_t>(i)),
                 std::make_move_iterator(added.begin() + static_cast<ptrdiff_t>(e)),
                 std::back_inserter(out), before);
      const size_t had = chunks_.size();
      place(c, std::move(out));
      lo = std::min(lo, c);
      c += chunks_.size() - had + 1;
      if (c >= chunks_.size()) c = chunks_.size() - 1;
      i = e;
    }
    return lo;
  }
};

// A run of a list, as begin and end.
template <class It>
struct Run {
  It first, last;
  It begin() const { return first; }
  It end() const { return last; }
  size_t size() const { return static_cast<size_t>(last - first); }
  bool empty() const { return first == last; }
};

}  // namespace raru
