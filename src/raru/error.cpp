/*
 * Builds and searches error values that carry a text, a kind and a shared chain of causes, and
 * renders strings for use inside messages. Wrap puts a new Generic error in front of a copied
 * cause, and Is later walks that chain through cause_. Quote works apart from them: it steps
 * through its input one UTF-8 sequence at a time, with utf8Len judging validity and hex writing
 * the numeric escapes.
 */
#include "raru/error.h"

#include <cstdint>

namespace raru {

Error Error::Wrap(std::string_view context, const Error& cause) {
  Error e;
  e.text_.reserve(context.size() + 2 + cause.text_.size());
  e.text_.append(context).append(": ").append(cause.text_);
  // The text above already includes the cause's; the copy is kept so that Is and Detail can still
  // reach its kind and detail.
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

Error Error::WithKind(ErrorKind kind, const Error& cause) {
  Error e = cause;
  e.kind_ = kind;
  return e;
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8Len(std::string_view s, size_t i, uint32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr uint32_t minFor[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, surrogates and values past Unicode's end. The bytes C0 80 decode to 0
  // with n = 2, which is below minFor[2] = 0x80, so they count as invalid.
  if (cp < minFor[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void hex(std::string& out, const char* prefix, uint32_t v, int digits) {
  static constexpr char d[] = "0123456789abcdef";
  out += prefix;
  for (int k = digits - 1; k >= 0; k--) out += d[(v >> (4 * k)) & 0xF];
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t n = utf8Len(s, i, cp);
    if (n == 0) {
      // One byte is escaped and skipped, so decoding resumes at the very next byte and a valid
      // character after a broken one survives.
      hex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
      i++;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          hex(out, "\\x", cp, 2);
        } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0xFEFF ||
                   (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
                   (cp >= 0x2060 && cp <= 0x2064)) {
          hex(out, "\\u", cp, 4);
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace raru
