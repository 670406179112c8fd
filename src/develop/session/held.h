// A record held by value where only its declaration is seen. Its copy, move
// and destruction are instantiated where they are used, in the .cc files
// that include the record's generated header; a header that holds one stays
// free of it.
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace zolva::develop {

// Like std::optional<T>: empty until set.
template <class T>
class Held {
 public:
  Held() = default;
  Held(std::nullopt_t) {}  // NOLINT: reads as optional's
  Held(const T& value) : p_(std::make_unique<T>(value)) {}  // NOLINT
  Held(T&& value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  Held(const std::optional<T>& value) : p_(value ? std::make_unique<T>(*value) : nullptr) {}  // NOLINT
  Held(const Held& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Held(Held&& other) noexcept = default;
  Held& operator=(const Held& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Held& operator=(Held&& other) noexcept = default;
  ~Held() = default;

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  // The value, or null when empty.
  const T* get() const { return p_.get(); }
  void reset() { p_.reset(); }
  template <class... A>
  T& emplace(A&&... args) {
    p_ = std::make_unique<T>(std::forward<A>(args)...);
    return *p_;
  }
  std::optional<T> optional() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

 private:
  std::unique_ptr<T> p_;
};

// Always holds a value, a default one until set; reads as a const T& where
// one is asked for.
template <class T>
class Boxed {
 public:
  Boxed() : p_(std::make_unique<T>()) {}
  Boxed(const T& value) : p_(std::make_unique<T>(value)) {}  // NOLINT
  Boxed(T&& value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  Boxed(const Boxed& other) : p_(std::make_unique<T>(*other.p_)) {}
  Boxed(Boxed&& other) : p_(std::make_unique<T>(std::move(*other.p_))) {}
  Boxed& operator=(const Boxed& other) {
    if (this != &other) *p_ = *other.p_;
    return *this;
  }
  Boxed& operator=(Boxed&& other) {
    if (this != &other) *p_ = std::move(*other.p_);
    return *this;
  }
  ~Boxed() = default;

  operator const T&() const { return *p_; }  // NOLINT
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace zolva::develop
