/*
 * Parses JSON under three limits at once: text size, nesting depth and a memory budget. The text
 * goes through run, which feeds nlohmann's SAX events to a DepthGuard, and the guard passes them
 * on to one of three receivers: nlohmann's own builder, OrderedBuilder for documents that keep
 * member order, or NoTree when just the verdict counts. Refusals come back as error values, and
 * the OrDiscarded forms turn them into a discarded value. The remaining helpers fill ordered
 * objects without looking names up.
 */
#include "base/json_bounded.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <vector>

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
  // The depth is checked before the inner receiver hears of the container, so a refused one is not
  // added to the tree.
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
  // Kept here and not passed to `inner_`: the message outlives the exception, and run can put the
  // source's name before it.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  bool tooDeep() const { return tooDeep_; }
  const std::string& error() const { return error_; }

 private:
  // With a limit of 2, [[1]] passes, while the third bracket of [[[1]]] brings depth_ to 3 and
  // stops the parse. The flag lets run tell this stop from a syntax error, as the parser reports
  // no message for it.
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
  // Tested before the parse allocates anything; a text of exactly maxBytes still passes.
  if (text.size() > limits.maxBytes) {
    return refused(source, fmt::format("the JSON text is larger than {} bytes", limits.maxBytes));
  }
  DepthGuard<J, Inner> guard(inner, limits.maxDepth);
  // The tree is built under the read's budget, and stands outside it.
  ParseBudget budget(text.size());
  // Once the budget is exhausted, whatever else went wrong (a bad_alloc, another exception, a
  // plain false) is taken as its consequence. Both handlers then fall through to the budget's own
  // refusal below.
  try {
    const char* begin = text.data();
    bool parsed = J::sax_parse(begin, begin + text.size(), &guard);
    // A parse that reached the end is refused all the same when the budget ran out on the way.
    if (parsed && !budget.Exhausted()) return OkStatus();
  } catch (const std::bad_alloc&) {
    if (!budget.Exhausted()) return refused(source, "out of memory reading the JSON text");
  } catch (const std::exception& e) {
    if (!budget.Exhausted()) return refused(source, e.what());
  }
  if (budget.Exhausted()) return refused(source, budget.Refusal("the JSON text").Message());
  // Asked before the guard's message, which is empty when the depth is what stopped the parser.
  if (guard.tooDeep()) return refused(source, fmt::format("JSON nested deeper than {} levels", limits.maxDepth));
  return refused(source, guard.error().empty() ? std::string("invalid JSON") : guard.error());
}

template <typename J>
Result<J> parse(std::string_view text, std::string_view source, const Limits& limits) {
  J out;
  // The builder writes straight into `out`, which may be half built when run fails; the error is
  // then returned and the partial tree dropped.
  nlohmann::detail::json_sax_dom_parser<J> builder(out, /*allow_exceptions=*/false);
  ZOLVA_RETURN_IF_ERROR((run<J>(text, source, limits, &builder)));
  return out;
}

using Ordered = nlohmann::ordered_json;

// A name an object holds more than once keeps its first place and takes
// its last value, as nlohmann's own builder leaves it. The names are
// sorted once, so an object of n members costs n log n, not the n² steps
// of a walk of the members for each one.
void settleRepeatedNames(Ordered::object_t& members) {
  const size_t n = members.size();
  if (n < 2) return;
  const auto at = members.begin();  // the map's own operator[] takes a name
  std::vector<uint32_t> byName(n);
  for (size_t i = 0; i < n; ++i) byName[i] = static_cast<uint32_t>(i);
  // Sorting indices leaves the members where they are. The sort must be stable: equal names stay
  // in document order, so the last of a run holds the value written last.
  std::stable_sort(byName.begin(), byName.end(), [&](uint32_t a, uint32_t b) { return at[a].first < at[b].first; });
  std::vector<bool> dropped;
  for (size_t i = 1; i < n; ++i) {
    if (at[byName[i]].first != at[byName[i - 1]].first) continue;
    // Filled at the first repeat only, so an object of distinct names returns below without being
    // rebuilt.
    if (dropped.empty()) dropped.assign(n, false);
    const size_t first = i - 1;
    while (i < n && at[byName[i]].first == at[byName[first]].first) ++i;
    // For a:1, b:2, a:3 the sorted indices are 0, 2, 1: member 0 takes the value 3 and member 2 is
    // marked dropped, which leaves a:3, b:2.
    at[byName[first]].second = std::move(at[byName[i - 1]].second);
    for (size_t d = first + 1; d < i; ++d) dropped[byName[d]] = true;
  }
  if (dropped.empty()) return;
  // The names in an ordered_map's pairs are const, so the survivors are built into a new vector
  // (names copied, values moved) instead of being shifted down in place.
  Ordered::object_t kept;
  for (size_t i = 0; i < n; ++i)
    if (!dropped[i]) kept.emplace_back(at[i].first, std::move(at[i].second));
  members.swap(kept);
}

// The tree of an ordered document. nlohmann's builder finds each member's
// place by walking the members before it (an ordered_json keeps them in a
// vector); this one appends every member and settles a repeated name when
// its object closes.
class OrderedBuilder {
 public:
  using number_integer_t = Ordered::number_integer_t;
  using number_unsigned_t = Ordered::number_unsigned_t;
  using number_float_t = Ordered::number_float_t;
  using string_t = Ordered::string_t;
  using binary_t = Ordered::binary_t;

  explicit OrderedBuilder(Ordered& root) : root_(root) {}

  bool null() { return place(nullptr) != nullptr; }
  bool boolean(bool v) { return place(v) != nullptr; }
  bool number_integer(number_integer_t v) { return place(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return place(v) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return place(v) != nullptr; }
  bool string(string_t& v) { return place(std::move(v)) != nullptr; }
  bool binary(binary_t& v) { return place(Ordered::binary(std::move(v))) != nullptr; }
  bool start_object(std::size_t) { return open(Ordered::object()); }
  // A null stands in until the value arrives. `member_` points into the vector of members and
  // would dangle if that grew, but the value is placed before this object's next name is appended.
  bool key(string_t& name) {
    Ordered::object_t& members = open_.back()->get_ref<Ordered::object_t&>();
    members.emplace_back(std::move(name), nullptr);
    member_ = &members.back().second;
    return true;
  }
  bool end_object() {
    // No nested container is open by now, so moving the members about leaves no pointer in `open_`
    // dangling.
    settleRepeatedNames(open_.back()->get_ref<Ordered::object_t&>());
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Ordered::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Gives the address where the value landed, which open() keeps for a container. That address
  // holds while the container is open, as its parent gains no element until it closes.
  Ordered* place(Ordered value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Ordered& parent = *open_.back();
    if (parent.is_array()) {
      Ordered::array_t& elements = parent.get_ref<Ordered::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool open(Ordered container) {
    Ordered* at = place(std::move(container));
    open_.push_back(at);
    return true;
  }

  Ordered& root_;
  std::vector<Ordered*> open_;  // the open objects and arrays, innermost last
  Ordered* member_ = nullptr;   // where the value of the last name goes
};

// Events go nowhere: a check of the text alone.
struct NoTree {
  // Each event answers true, since false would stop the parser. No parse_error is needed here:
  // DepthGuard handles that event itself.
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
  Ordered out;
  OrderedBuilder builder(out);
  ZOLVA_RETURN_IF_ERROR((run<Ordered>(text, source, limits, &builder)));
  return out;
}

void AppendNewMember(nlohmann::ordered_json& object, std::string name, nlohmann::ordered_json value) {
  // The append below is the vector's own, which skips the search by name. On a value that is
  // neither null nor an object, get_ref throws.
  if (object.is_null()) object = Ordered::object();
  object.get_ref<Ordered::object_t&>().emplace_back(std::move(name), std::move(value));
}

// Calls itself once per nesting level. The keys of a json object are unique, which is what
// AppendNewMember asks of its caller.
nlohmann::ordered_json OrderedCopy(const nlohmann::json& value) {
  if (value.is_array()) {
    Ordered list = Ordered::array();
    list.get_ref<Ordered::array_t&>().reserve(value.size());
    for (const nlohmann::json& e : value) list.push_back(OrderedCopy(e));
    return list;
  }
  if (!value.is_object()) return Ordered(value);
  Ordered object = Ordered::object();
  for (auto it = value.begin(); it != value.end(); ++it) AppendNewMember(object, it.key(), OrderedCopy(it.value()));
  return object;
}

template <typename J>
J orDiscarded(Result<J> parsed) {
  // The reason for the refusal is lost here, so a caller that wants the message takes Parse or
  // ParseOrdered.
  if (!parsed.ok()) return J(J::value_t::discarded);
  return std::move(*parsed);
}

nlohmann::json ParseOrDiscarded(std::string_view text, Limits limits) {
  return orDiscarded(Parse(text, {}, limits));
}

nlohmann::ordered_json ParseOrderedOrDiscarded(std::string_view text, Limits limits) {
  return orDiscarded(ParseOrdered(text, {}, limits));
}

// Takes the same path as Parse without the tree, so the same limits hold. A name written twice is
// accepted.
bool Accept(std::string_view text, Limits limits) {
  NoTree none;
  return run<nlohmann::json>(text, {}, limits, &none).ok();
}

}  // namespace zolva::boundedjson
