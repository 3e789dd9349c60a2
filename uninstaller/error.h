// Failures as values: what was attempted, on which path, and what the system said.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace nuvra {

// The Windows error codes that the program and its tests tell apart, in one
// table. They are plain numbers so that the core needs no Windows header;
// win32_support.cpp holds each to <windows.h>'s own value.
inline constexpr std::uint32_t kErrorFileNotFound = 2;       // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t kErrorPathNotFound = 3;       // ERROR_PATH_NOT_FOUND
inline constexpr std::uint32_t kErrorAccessDenied = 5;       // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kErrorNotSameDevice = 17;     // ERROR_NOT_SAME_DEVICE
inline constexpr std::uint32_t kErrorSharingViolation = 32;  // ERROR_SHARING_VIOLATION
// ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS: a move reports an occupied
// target with either, depending on what occupies it.
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorInvalidName = 123;  // ERROR_INVALID_NAME
inline constexpr std::uint32_t kErrorDirNotEmpty = 145;  // ERROR_DIR_NOT_EMPTY
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
// An entry someone else has already deleted, whose name may linger until
// their last handle on it closes (ERROR_DELETE_PENDING).
inline constexpr std::uint32_t kErrorDeletePending = 303;

// What the operating system reported: its numeric code and its own message
// text, without a trailing line end. This is all the platform ever returns;
// the core says what was attempted, and on which path.
struct SystemError {
  std::uint32_t code = 0;
  std::string message;
};

// A failure of one operation. `text()` is what users see:
// "<operation> <path>: <message>", or just the message when the failure has no
// operation (a missing setting, say).
struct Error {
  std::string operation;
  std::string path;
  std::uint32_t code = 0;
  std::string message;

  static Error fromSystem(std::string operation, std::string path, SystemError cause) {
    return Error{std::move(operation), std::move(path), cause.code, std::move(cause.message)};
  }
  static Error plain(std::string message) { return Error{{}, {}, 0, std::move(message)}; }

  [[nodiscard]] std::string text() const {
    if (operation.empty()) {
      return message;
    }
    return operation + " " + path + ": " + message;
  }
};

// Either a value or the error that prevented it: an Error in the core, a
// bare SystemError from the platform.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  // Implicit on purpose, so that a function returns a value or an error as
  // it is, and anything that converts to T (a derived pointer, say) too.
  // A Result does not convert to T, so the requires-clause keeps this from
  // standing in for the copy and move constructors; clang-tidy 14 does not
  // read requires-clauses.
  // NOLINTBEGIN(bugprone-forwarding-reference-overload)
  template <typename U = T>
  requires std::is_convertible_v<U&&, T>
  // cppcheck-suppress noExplicitConstructor
  Result(U&& value) : value_(std::forward<U>(value)) {}  // NOLINT(google-explicit-constructor)
  // NOLINTEND(bugprone-forwarding-reference-overload)
  // cppcheck-suppress noExplicitConstructor
  Result(E error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return value_.has_value(); }
  [[nodiscard]] const T& value() const& { return *value_; }
  [[nodiscard]] T& value() & { return *value_; }
  [[nodiscard]] T&& value() && { return std::move(*value_); }
  [[nodiscard]] const E& error() const { return error_; }

 private:
  std::optional<T> value_;
  E error_;
};

}  // namespace nuvra
