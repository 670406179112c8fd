#include "base/json_bounded.h"

#include <exception>
#include <new>
#include <string>

#include <fmt/format.h>

#include "base/parse_budget.h"

namespace zolva::boundedjson {

namespace {

// Counts the open objects and arrays and stops the parser (by answering
// false) past the limit; every event goes on to `Inner`,
// nlohmann's own tree builder for a parse.
template <typename J, typename Inner>
class DepthGuard {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  DepthGuard(Inner* inner, int maxDepth) : inner_(inner), maxDepth_(maxDepth) {}

  bool null() { return inner_->null(); }
  bool boolean(bool v) { return inner_->boolean(v); }
  bool number_integer(number_integer_t v) { return inner_->number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return inner_->number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return inner_->number_float(v, s); }
  bool string(string_t& v) { return inner_->string(v); }
  bool binary(binary_t& v) { return inner_->binary(v); }
  bool key(string_t& v) { return inner_->key(v); }
  bool start_object(std::size_t n) { return open() && inner_->start_object(n); }
  bool end_object() {
    --depth_;
    return inner_->end_object();
  }
  bool start_array(std::size_t n) { return open() && inner_->start_array(n); }
  bool end_array() {
    --depth_;
    return inner_->end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  bool tooDeep() const { return tooDeep_; }
  const std::string& error() const { return error_; }

 private:
  bool open() {
    if (++depth_ <= maxDepth_) return true;
    tooDeep_ = true;
    return false;
  }

  Inner* inner_;
  int maxDepth_;
  int depth_ = 0;
  bool tooDeep_ = false;
  std::string error_;
};

Error refused(std::string_view source, std::string text) {
  if (source.empty()) return NewError(std::move(text));
  return NewError(fmt::format("parsing {}: {}", source, text));
}

template <typename J, typename Inner>
Status run(std::string_view text, std::string_view source, const Limits& limits, Inner* inner) {
  if (text.size() > limits.maxBytes) {
    return refused(source, fmt::format("the JSON text is larger than {} bytes", limits.maxBytes));
  }
  DepthGuard<J, Inner> guard(inner, limits.maxDepth);
  // The tree is built under the read's budget, and stands outside it.
  ParseBudget budget(text.size());
  try {
    const char* begin = text.data();
    bool parsed = J::sax_parse(begin, begin + text.size(), &guard);
    if (parsed && !budget.Exhausted()) return OkStatus();
  } catch (const std::bad_alloc&) {
    if (!budget.Exhausted()) return refused(source, "out of memory reading the JSON text");
  } catch (const std::exception& e) {
    if (!budget.Exhausted()) return refused(source, e.what());
  }
  if (budget.Exhausted()) return refused(source, budget.Refusal("the JSON text").Message());
  if (guard.tooDeep()) return refused(source, fmt::format("JSON nested deeper than {} levels", limits.maxDepth));
  return refused(source, guard.error().empty() ? std::string("invalid JSON") : guard.error());
}

template <typename J>
Result<J> parse(std::string_view text, std::string_view source, const Limits& limits) {
  J out;
  nlohmann::detail::json_sax_dom_parser<J> builder(out, /*allow_exceptions=*/false);
  ZOLVA_RETURN_IF_ERROR((run<J>(text, source, limits, &builder)));
  return out;
}

// Events go nowhere: a check of the text alone.
struct NoTree {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(nlohmann::json::number_integer_t) { return true; }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return true; }
  bool number_float(nlohmann::json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool key(std::string&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
};

}  // namespace

Result<nlohmann::json> Parse(std::string_view text, std::string_view source, Limits limits) {
  return parse<nlohmann::json>(text, source, limits);
}

Result<nlohmann::ordered_json> ParseOrdered(std::string_view text, std::string_view source, Limits limits) {
  return parse<nlohmann::ordered_json>(text, source, limits);
}

template <typename J>
J orDiscarded(Result<J> parsed) {
  if (!parsed.ok()) return J(J::value_t::discarded);
  return std::move(*parsed);
}

nlohmann::json ParseOrDiscarded(std::string_view text, Limits limits) {
  return orDiscarded(Parse(text, {}, limits));
}

nlohmann::ordered_json ParseOrderedOrDiscarded(std::string_view text, Limits limits) {
  return orDiscarded(ParseOrdered(text, {}, limits));
}

bool Accept(std::string_view text, Limits limits) {
  NoTree none;
  return run<nlohmann::json>(text, {}, limits, &none).ok();
}

}  // namespace zolva::boundedjson
