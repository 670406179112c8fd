// A record held by value where only its declaration is seen. Making one
// (from a value, or a default Boxed) takes the record's generated header;
// copying, moving and destroying one does not.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zolva::develop {

// How a held record is copied, moved and destroyed: made where the record
// is first held (its type complete there), so that a holder copies, moves
// and destroys it where only the declaration is seen.
template <class T>
struct HeldOps {
  T* (*copy)(const T&);
  T* (*move)(T&);
  void (*assign)(T&, const T&);
  void (*moveAssign)(T&, T&);
  void (*destroy)(T*);

  static const HeldOps* Of() {
    static constexpr HeldOps ops{
        [](const T& v) { return new T(v); },
        [](T& v) { return new T(std::move(v)); },
        [](T& to, const T& from) { to = from; },
        [](T& to, T& from) { to = std::move(from); },
        [](T* p) { delete p; },
    };
    return &ops;
  }
};

// Like std::optional<T>: empty until set.
template <class T>
class Held {
 public:
  Held() = default;
  Held(std::nullopt_t) {}  // NOLINT: reads as optional's
  Held(const T& value) : p_(new T(value)), ops_(HeldOps<T>::Of()) {}  // NOLINT
  Held(T&& value) : p_(new T(std::move(value))), ops_(HeldOps<T>::Of()) {}  // NOLINT
  // A template, so that an argument that is not an optional (nullopt, a
  // value) never looks at std::optional<T> and needs T complete.
  template <class U, class = std::enable_if_t<std::is_same_v<U, T>>>
  Held(const std::optional<U>& value) {  // NOLINT
    if (value) *this = Held(*value);
  }
  Held(const Held& other) : p_(other.p_ ? other.ops_->copy(*other.p_) : nullptr), ops_(other.ops_) {}
  Held(Held&& other) noexcept : p_(std::exchange(other.p_, nullptr)), ops_(other.ops_) {}
  Held& operator=(const Held& other) {
    if (this != &other) {
      Held copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
      ops_ = other.ops_;
    }
    return *this;
  }
  ~Held() { reset(); }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_; }
  const T* operator->() const { return p_; }
  // The value, or null when empty.
  const T* get() const { return p_; }
  void reset() {
    if (p_) ops_->destroy(p_);
    p_ = nullptr;
  }
  template <class... A>
  T& emplace(A&&... args) {
    T* made = new T(std::forward<A>(args)...);
    reset();
    p_ = made;
    ops_ = HeldOps<T>::Of();
    return *p_;
  }
  std::optional<T> optional() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

 private:
  T* p_ = nullptr;
  const HeldOps<T>* ops_ = nullptr;
};

// Always holds a value, a default one until set; reads as a const T& where
// one is asked for.
template <class T>
class Boxed {
 public:
  Boxed() : p_(new T()), ops_(HeldOps<T>::Of()) {}
  Boxed(const T& value) : p_(new T(value)), ops_(HeldOps<T>::Of()) {}  // NOLINT
  Boxed(T&& value) : p_(new T(std::move(value))), ops_(HeldOps<T>::Of()) {}  // NOLINT
  Boxed(const Boxed& other) : p_(other.ops_->copy(*other.p_)), ops_(other.ops_) {}
  Boxed(Boxed&& other) : p_(other.ops_->move(*other.p_)), ops_(other.ops_) {}
  Boxed& operator=(const Boxed& other) {
    if (this != &other) ops_->assign(*p_, *other.p_);
    return *this;
  }
  Boxed& operator=(Boxed&& other) {
    if (this != &other) ops_->moveAssign(*p_, *other.p_);
    return *this;
  }
  ~Boxed() { ops_->destroy(p_); }

  operator const T&() const { return *p_; }  // NOLINT
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_; }
  const T* operator->() const { return p_; }

 private:
  T* p_;
  const HeldOps<T>* ops_;
};

}  // namespace zolva::develop
