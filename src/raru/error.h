// The one error vocabulary of every module: a text for the user, an optional
// cause it wraps, and a kind for callers that must tell errors apart.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace raru {

// What a caller may do next; most errors are simply shown (Generic).
enum class ErrorKind {
  Generic,
  Busy,         // the book file is held by another program
  ReadOnly,     // a change was asked of a read-only book
  Session,      // the cloud session is gone: sign in again
  Offline,      // the cloud service could not be reached
  Conflict,     // the cloud service holds a newer version
  Unresolvable, // an edit refers to a record the service never made
  Canceled,     // the caller's context was cancelled
  Deadline,     // the caller's deadline passed
  NotFound,
};

// Extra facts a module attaches to its own errors (an HTTP status, say) for
// callers that need more than the kind. Derive from it; find it with Detail().
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

// Immutable value. Text() is the whole message, causes included
// ("context: cause"). Copying shares the cause chain.
class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::Generic)
      : text_(std::move(text)), kind_(kind) {}

  // "context: cause"; the kind of the new error is Generic, but Is() still
  // finds the kinds of the causes.
  static Error Wrap(std::string_view context, const Error& cause);
  // Same text and cause chain as `cause`, with this error's own kind set.
  static Error WithKind(ErrorKind kind, const Error& cause);

  const std::string& Text() const { return text_; }
  ErrorKind Kind() const { return kind_; }
  // The wrapped cause, or nullptr.
  const Error* Cause() const { return cause_.get(); }
  // True when this error or any cause has the kind.
  bool Is(ErrorKind kind) const;

  // This error with `detail` attached (replacing its own, if any).
  Error WithDetail(std::shared_ptr<const ErrorDetail> detail) const {
    Error e = *this;
    e.detail_ = std::move(detail);
    return e;
  }
  // The first detail of type T on this error or its causes, or nullptr.
  template <class T>
  const T* Detail() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (auto* d = dynamic_cast<const T*>(e->detail_.get())) return d;
    }
    return nullptr;
  }

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::Generic;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorDetail> detail_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthands for returning failures: `return Fail("пустое значение");`
inline std::unexpected<Error> Fail(std::string text, ErrorKind kind = ErrorKind::Generic) {
  return std::unexpected(Error(std::move(text), kind));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> Wrapf(std::string_view context, const Error& cause) {
  return std::unexpected(Error::Wrap(context, cause));
}

// The double-quoted form used inside messages: a backslash before '"' and
// '\', escapes for control bytes and invalid UTF-8; printable letters of any
// script stay as they are.
std::string Quote(std::string_view s);

}  // namespace raru
