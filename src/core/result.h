// Errors as values: Result<T> is a std::expected<T, Error> that must not be dropped unread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tessaly::core {

// An error message with an optional wrapped cause. Message() gives the full chain,
// "context: cause". Sentinels are compared by identity of their tag (see Is).
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, const char* tag = nullptr)
      : message_(std::move(message)), tag_(tag) {}

  // The full message, including the cause's message after ": " when wrapped.
  const std::string& Message() const { return message_; }
  const Error* Cause() const { return cause_.get(); }
  const char* Tag() const { return tag_; }

  // Puts context in front: Wrap(cause, "create shared dir") reads
  // "create shared dir: <cause>". The cause stays reachable through Cause().
  friend Error Wrap(Error cause, std::string_view context) {
    Error e(std::string(context) + ": " + cause.message_);
    e.cause_ = std::make_shared<Error>(std::move(cause));
    return e;
  }

  // Like Wrap, but with a caller-made message (for formats where the cause is not last).
  friend Error WrapAs(Error cause, std::string message) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<Error>(std::move(cause));
    return e;
  }

 private:
  std::string message_;
  const char* tag_ = nullptr;
  std::shared_ptr<const Error> cause_;
};

// True when err or any error it wraps carries the sentinel's tag.
inline bool Is(const Error& err, const Error& sentinel) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Tag() != nullptr && e->Tag() == sentinel.Tag()) return true;
  }
  return false;
}

// An error from errno with its system text: "<what>: <strerror>".
Error ErrnoError(std::string_view what, int err);

// A std::expected<T, Error> whose value the compiler insists is looked at: a call whose Result is
// discarded does not compile under -Werror. A result deliberately ignored is cast to void with a
// comment that says why. Converts both ways with std::expected<T, Error>.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

// Success or an error: Result<void>.
using Status = Result<void>;
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace tessaly::core
