// Errors are values. An Error is a cheap, shareable handle to an immutable
// node; nodes form a chain through their causes (Go's %w wrapping), and
// callers test the chain by kind or by a matching rule of the node.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zolva {

class Error;

// The node behind an Error. Kinds of error derive from it.
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  // The full text, as Go's Error() would give it.
  virtual std::string Message() const = 0;
  // The wrapped causes, in order; most nodes have zero or one.
  virtual std::vector<Error> Causes() const;
  // Extra matching beyond identity (Go's Is method); the default says no.
  virtual bool Matches(const Error& target) const;
};

class Error {
 public:
  Error() = default;  // "no error"
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  std::string Message() const { return node_ ? node_->Message() : std::string(); }
  std::vector<Error> Causes() const;
  // The first cause, or no error (Go's Unwrap for single-cause errors).
  Error Unwrap() const;

  const ErrorNode* node() const { return node_.get(); }
  const std::shared_ptr<const ErrorNode>& shared() const { return node_; }

  // The first node of kind T along the chain (depth first), or null.
  template <class T>
  const T* As() const;
  // The chain, depth first, this error first.
  std::vector<Error> Chain() const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// Go's errors.Is: some error in err's chain is target itself, or says it
// matches target.
bool Is(const Error& err, const Error& target);

// A plain error with a text (Go's errors.New).
Error NewError(std::string message);

// An error whose text is `text` and whose cause is `cause` (Go's fmt.Errorf
// with %w, once the caller has formatted the whole text).
Error WrapText(Error cause, std::string text);

// "<context>: <cause text>", keeping the cause in the chain.
Error Wrap(Error cause, std::string_view context);

// An error wrapping several causes (Go's errors.Join): their texts joined
// by line breaks.
Error Join(std::vector<Error> errs);

// fmt-style helpers: Errorf("listing %s", x) and Wrapf(err, "listing %s", x)
// where the cause text follows ": ".
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return NewError(fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  return Wrap(std::move(cause), fmt::format(f, std::forward<Args>(args)...));
}

template <class T>
const T* Error::As() const {
  for (const Error& e : Chain()) {
    if (auto* p = dynamic_cast<const T*>(e.node())) return p;
  }
  return nullptr;
}

}  // namespace zolva

template <>
struct fmt::formatter<zolva::Error> : fmt::formatter<std::string> {
  auto format(const zolva::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.Message(), ctx);
  }
};
