// Result<T>: a value or an Error. Result<void> (alias Status) carries only
// the error. Functions that can fail return one of these; exceptions never
// cross a function boundary (the OrDie aborts excepted, caught at the entry).
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace zolva {

// What a failed Result holds when it was built from no error (a context's
// Err() read before it was done, say): the failure still reads as one, and
// a Status made of it is no success.
inline const Error& UnnamedFailure() {
  static const Error e = NewError("the operation failed without naming why");
  return e;
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error err) : v_(std::in_place_index<1>, err ? std::move(err) : UnnamedFailure()) {}  // NOLINT
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error err) : err_(std::move(err)) {}  // NOLINT: implicit on purpose
  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_; }

 private:
  Error err_;
};

using Status = Result<void>;

inline Status OkStatus() { return Status(); }

}  // namespace zolva

// Propagates a failed Result/Status from the current function.
#define ZOLVA_RETURN_IF_ERROR(expr)                 \
  do {                                              \
    auto _zolva_status = (expr);                    \
    if (!_zolva_status.ok()) return _zolva_status.error(); \
  } while (0)

#define ZOLVA_CONCAT_INNER(a, b) a##b
#define ZOLVA_CONCAT(a, b) ZOLVA_CONCAT_INNER(a, b)
// ZOLVA_ASSIGN_OR_RETURN(auto x, Compute()); binds the value or returns the error.
#define ZOLVA_ASSIGN_OR_RETURN(lhs, expr) \
  ZOLVA_ASSIGN_OR_RETURN_IMPL(ZOLVA_CONCAT(_zolva_result_, __LINE__), lhs, expr)
#define ZOLVA_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                                \
  if (!tmp.ok()) return tmp.error();                \
  lhs = std::move(tmp).value()
