/*
 * Unpacks gzip input piece by piece with zlib's inflate. One z_stream carries the decoder's state
 * from each Feed() to the next. Finish() just reads the flags Feed() left, so it belongs after the
 * last piece.
 */
#include "net/inflate.h"

#include <cstring>

namespace net {

using raru::Fail;

// Adding 16 to MAX_WBITS makes zlib expect the gzip wrapper.
GzipInflater::GzipInflater() { ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK; }

GzipInflater::~GzipInflater() {
  if (ok_) inflateEnd(&zs_);
}

raru::Status GzipInflater::Feed(std::string_view in, std::string& out, int64_t cap, bool& capped) {
  capped = false;
  if (!ok_) return Fail("неверные данные gzip: не удалось начать распаковку");
  if (in.empty()) return {};
  any_ = true;
  zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs_.avail_in = static_cast<uInt>(in.size());
  char buf[64 * 1024];
  for (;;) {
    inMember_ = true;
    zs_.next_out = reinterpret_cast<Bytef*>(buf);
    zs_.avail_out = sizeof buf;
    int rc = inflate(&zs_, Z_NO_FLUSH);
    size_t got = sizeof buf - zs_.avail_out;
    if (rc == Z_BUF_ERROR && got == 0) break;  // wants more input
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      const char* why = zs_.msg ? zs_.msg : "повреждённый поток";
      return Fail(std::string("неверные данные gzip: ") + why);
    }
    // With cap 100, 90 bytes in `out` and 20 new ones, 10 are appended.
    if (cap > 0 && static_cast<int64_t>(out.size() + got) > cap) {
      out.append(buf, static_cast<size_t>(cap - static_cast<int64_t>(out.size())));
      capped = true;
      return {};
    }
    out.append(buf, got);
    if (rc == Z_STREAM_END) {
      inMember_ = false;
      if (inflateReset(&zs_) != Z_OK) return Fail("неверные данные gzip: сбой распаковки");
      if (zs_.avail_in == 0) break;
      continue;
    }
    // A full buffer may mean more output is waiting inside zlib, so the loop goes round again even
    // without input.
    if (zs_.avail_in == 0 && zs_.avail_out != 0) break;
  }
  return {};
}

raru::Status GzipInflater::Finish() const {
  if (!any_) return Fail("неверные данные gzip: пустой поток");
  if (inMember_) return Fail("неверные данные gzip: поток оборван");
  return {};
}

}  // namespace net
