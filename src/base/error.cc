/*
 * Builds error nodes and walks the tree their causes form. The makers return handles to shared
 * nodes that hold finished text, so a message is put together once, when the error is made. Chain
 * flattens the tree into a list, which Is and the header's As then search.
 */
#include "base/error.h"

namespace zolva {

std::vector<Error> ErrorNode::Causes() const { return {}; }
bool ErrorNode::Matches(const Error&) const { return false; }

std::vector<Error> Error::Causes() const { return node_ ? node_->Causes() : std::vector<Error>{}; }

Error Error::Unwrap() const {
  auto causes = Causes();
  return causes.empty() ? Error() : causes.front();
}

static void collect(const Error& e, std::vector<Error>& out) {
  if (!e) return;
  out.push_back(e);
  // An error is listed before its causes, and a node reached by two paths is listed twice.
  for (const Error& c : e.Causes()) collect(c, out);
}

std::vector<Error> Error::Chain() const {
  std::vector<Error> out;
  collect(*this, out);
  return out;
}

bool Is(const Error& err, const Error& target) {
  if (!err || !target) return !err && !target;
  for (const Error& e : err.Chain()) {
    // Equality compares nodes, not texts: two NewError results with the same message do not match
    // each other.
    if (e == target || e.node()->Matches(target)) return true;
  }
  return false;
}

namespace {

class TextError : public ErrorNode {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

class WrappedError : public ErrorNode {
 public:
  WrappedError(std::string text, std::vector<Error> causes)
      : text_(std::move(text)), causes_(std::move(causes)) {}
  std::string Message() const override { return text_; }
  std::vector<Error> Causes() const override { return causes_; }

 private:
  std::string text_;
  std::vector<Error> causes_;
};

}  // namespace

Error NewError(std::string message) { return Error(std::make_shared<TextError>(std::move(message))); }

Error WrapText(Error cause, std::string text) {
  std::vector<Error> causes;
  if (cause) causes.push_back(std::move(cause));
  return Error(std::make_shared<WrappedError>(std::move(text), std::move(causes)));
}

Error Wrap(Error cause, std::string_view context) {
  std::string text(context);
  text += ": ";
  // The text has to be read here, before the move below empties cause.
  text += cause.Message();
  return WrapText(std::move(cause), std::move(text));
}

Error Join(std::vector<Error> errs) {
  std::vector<Error> kept;
  std::string text;
  for (auto& e : errs) {
    // Empty entries add neither a cause nor a line break; if all are empty, the result is no
    // error.
    if (!e) continue;
    if (!kept.empty()) text += "\n";
    text += e.Message();
    kept.push_back(std::move(e));
  }
  if (kept.empty()) return Error();
  return Error(std::make_shared<WrappedError>(std::move(text), std::move(kept)));
}

}  // namespace zolva
