/*
 * Packs and unpacks whole buffers with zlib. GzipEncode makes one member in a single deflate call,
 * while GzipDecode loops over members and, within each, over portions of input and output. Every
 * return after a successful init must first end the stream, or zlib's state leaks.
 */
#include "wire/gzip.h"

#include <zlib.h>

#include <climits>

namespace wire {

namespace {

std::unexpected<raru::Error> gzipErr(const char* what) {
  return raru::Fail(std::string("неверные данные gzip: ") + what);
}

}  // namespace

raru::Result<std::string> GzipEncode(std::string_view data) {
  // avail_in is an unsigned int, so a larger size would be cut off silently.
  if (data.size() > UINT_MAX) return raru::Fail("не удалось сжать данные: слишком большой объём");
  z_stream zs{};
  // 15 window bits plus 16 asks zlib for a gzip wrapper instead of zlib's own.
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return raru::Fail("не удалось сжать данные");
  }
  std::string out;
  // deflateBound needs the initialised stream, as the bound depends on its settings.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 64);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t n = zs.total_out;
  deflateEnd(&zs);
  // All input and output space was given at once, so anything but Z_STREAM_END means the stream is
  // incomplete.
  if (rc != Z_STREAM_END) return raru::Fail("не удалось сжать данные");
  out.resize(n);
  return out;
}

raru::Result<std::string> GzipDecode(std::string_view data, size_t limit) {
  const auto* base = reinterpret_cast<const Bytef*>(data.data());
  std::string out;
  size_t pos = 0;
  // The body runs at least once, so empty input fails as a cut-off stream instead of giving an
  // empty result. Bytes after a member must start another one, or the whole decode fails.
  do {
    z_stream zs{};
    // Gzip only: a zlib or raw stream is not what the server was asked for.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return raru::Fail("не удалось распаковать данные");
    zs.next_in = const_cast<Bytef*>(base + pos);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (zs.avail_in == 0) {
        size_t left = data.size() - static_cast<size_t>(zs.next_in - base);
        if (left == 0) {
          inflateEnd(&zs);
          return gzipErr("поток оборван");
        }
        // Input goes in by portions of at most 1 GiB to fit avail_in; 3 GiB takes three.
        zs.avail_in = static_cast<uInt>(left > (1u << 30) ? (1u << 30) : left);
      }
      char buf[65536];
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = inflate(&zs, Z_NO_FLUSH);
      // Z_BUF_ERROR only means no progress was possible this time; the next round brings more
      // input or a fresh buffer.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        std::string msg = zs.msg ? zs.msg : "повреждённый поток";
        inflateEnd(&zs);
        return raru::Fail("неверные данные gzip: " + msg);
      }
      out.append(buf, sizeof buf - zs.avail_out);
      // Counts the output of all members together and is checked after each buffer, so out passes
      // limit by at most 65536 bytes.
      if (out.size() > limit) {
        inflateEnd(&zs);
        return raru::Fail("распакованные данные больше " + std::to_string(limit) + " байт");
      }
    }
    pos = static_cast<size_t>(zs.next_in - base);
    inflateEnd(&zs);
  } while (pos < data.size());
  return out;
}

}  // namespace wire
