// The AQL answer read as one stream of parse events: an answer of 100,000
// results never becomes a document tree. The rules are those of a typed
// decoder applied to the whole answer: a repeated member counts by its last
// occurrence, a member of the wrong type fails the whole answer (checked in
// a fixed order: the answer, `range`, then each result in turn), and any
// syntax error wins over a type error.
#include <fmt/format.h>

#include <array>

#include "base/json.h"
#include "base/parse_budget.h"
#include "libraries/inventory/inventory.h"

namespace zolva::inventory {

namespace {

using json = nlohmann::json;

// The type names of the library's documents, as the typed errors print them.
enum class Kind : uint8_t { kAbsent, kNull, kObject, kArray, kString, kBoolean, kInteger, kFloat };

const char* kindName(Kind k) {
  switch (k) {
    case Kind::kObject: return "object";
    case Kind::kArray: return "array";
    case Kind::kString: return "string";
    case Kind::kBoolean: return "boolean";
    case Kind::kInteger:
    case Kind::kFloat: return "number";
    default: return "null";
  }
}

bool nullOrAbsent(Kind k) { return k == Kind::kAbsent || k == Kind::kNull; }

// The fields of one result, in the order a decoding failure is looked for.
constexpr std::array<const char*, 11> kResultFields = {"repo",        "path",         "name", "type",    "created",
                                                       "modified",    "actual_md5",   "actual_sha1",
                                                       "originalPath", "size",        "depth"};
constexpr size_t kStringFields = 9;  // the rest are integers
constexpr std::array<const char*, 3> kRangeFields = {"start_pos", "end_pos", "total"};

template <size_t N>
int fieldIndex(const std::array<const char*, N>& fields, const std::string& key) {
  for (size_t i = 0; i < N; ++i)
    if (key == fields[i]) return static_cast<int>(i);
  return -1;
}

// Where the parser stands. Values below the levels named here (a result's
// member that is itself an object, say) only count as their kind.
enum class Place : uint8_t { kRoot, kAnswer, kRange, kResults, kResult };

class aqlReader {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return value(Kind::kNull, nullptr); }
  bool boolean(bool) { return value(Kind::kBoolean, nullptr); }
  bool number_integer(number_integer_t) { return value(Kind::kInteger, nullptr); }
  bool number_unsigned(number_unsigned_t) { return value(Kind::kInteger, nullptr); }
  bool number_float(number_float_t, const string_t&) { return value(Kind::kFloat, nullptr); }
  bool string(string_t& s) { return value(Kind::kString, &s); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Kind::kObject); }
  bool start_array(std::size_t) { return open(Kind::kArray); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    if (skipping_ > 0) return true;
    if (place_ == Place::kAnswer) {
      answerKey_ = k == "range" ? 1 : k == "results" ? 2 : 0;
    } else if (place_ == Place::kRange) {
      field_ = fieldIndex(kRangeFields, k);
    } else if (place_ == Place::kResult) {
      field_ = fieldIndex(kResultFields, k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // The outcome once the whole answer was read without a syntax error.
  ::zolva::Result<std::vector<JFrogAQLGenerator::AQLResult>> finish() {
    if (rootKind_ != Kind::kObject && rootKind_ != Kind::kNull)
      return Errorf("json: cannot unmarshal {} into AQLResponse", kindName(rootKind_));
    if (rootKind_ == Kind::kNull) return std::vector<JFrogAQLGenerator::AQLResult>();
    if (rangeKind_ != Kind::kObject && !nullOrAbsent(rangeKind_))
      return Errorf("json: cannot unmarshal {} into AQLResponse.range", kindName(rangeKind_));
    for (size_t i = 0; i < kRangeFields.size(); ++i) {
      Kind k = rangeFields_[i];
      if (!nullOrAbsent(k) && k != Kind::kInteger)
        return Errorf("json: cannot unmarshal {} into field {} of type integer", kindName(k), kRangeFields[i]);
    }
    if (nullOrAbsent(resultsKind_)) return std::vector<JFrogAQLGenerator::AQLResult>();
    if (resultsKind_ != Kind::kArray)
      return Errorf("json: cannot unmarshal {} into AQLResponse.results", kindName(resultsKind_));
    if (resultError_) return resultError_;
    return std::move(results_);
  }

 private:
  // A scalar, or the start of a composite (with a null text).
  bool value(Kind kind, string_t* text) {
    if (skipping_ > 0) return true;
    switch (place_) {
      case Place::kRoot:
        rootKind_ = kind;
        break;
      case Place::kAnswer:
        if (answerKey_ == 1) {
          rangeKind_ = kind;
          rangeFields_.fill(Kind::kAbsent);
        } else if (answerKey_ == 2) {
          resultsKind_ = kind;
          results_.clear();
          resultError_ = Error();
        }
        break;
      case Place::kRange:
        if (field_ >= 0) rangeFields_[static_cast<size_t>(field_)] = kind;
        break;
      case Place::kResults:
        if (kind == Kind::kNull) {
          if (!resultError_) results_.emplace_back();
        } else if (kind != Kind::kObject) {
          failResult(Errorf("json: cannot unmarshal {} into AQLResult", kindName(kind)));
        }
        break;
      case Place::kResult:
        if (field_ >= 0) {
          fields_[static_cast<size_t>(field_)] = kind;
          // A later null or mistyped occurrence empties what an earlier one set.
          if (field_ < 4) {
            std::string& kept = current_.*kKept[field_];
            if (kind == Kind::kString) {
              kept = std::move(*text);
            } else {
              kept.clear();
            }
          }
        }
        break;
    }
    return true;
  }

  bool open(Kind kind) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    value(kind, nullptr);
    Place next;
    if (place_ == Place::kRoot && kind == Kind::kObject) {
      next = Place::kAnswer;
    } else if (place_ == Place::kAnswer && answerKey_ == 1 && kind == Kind::kObject) {
      next = Place::kRange;
    } else if (place_ == Place::kAnswer && answerKey_ == 2 && kind == Kind::kArray) {
      next = Place::kResults;
    } else if (place_ == Place::kResults && kind == Kind::kObject && !resultError_) {
      next = Place::kResult;
      current_ = JFrogAQLGenerator::AQLResult();
      fields_.fill(Kind::kAbsent);
    } else {
      skipping_ = 1;
      return true;
    }
    stack_.push_back(place_);
    place_ = next;
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    if (place_ == Place::kResult) endResult();
    place_ = stack_.back();
    stack_.pop_back();
    return true;
  }

  void endResult() {
    for (size_t i = 0; i < kResultFields.size(); ++i) {
      Kind k = fields_[i];
      if (nullOrAbsent(k)) continue;
      if (i < kStringFields ? k != Kind::kString : k != Kind::kInteger) {
        failResult(Errorf("json: cannot unmarshal {} into field {} of type {}", kindName(k), kResultFields[i],
                          i < kStringFields ? "string" : "integer"));
        return;
      }
    }
    results_.push_back(std::move(current_));
  }

  // Only the first failing result is reported; the rest need not be kept.
  void failResult(Error e) {
    if (resultError_) return;
    resultError_ = std::move(e);
    results_.clear();
  }

  static constexpr std::string JFrogAQLGenerator::AQLResult::*kKept[4] = {
      &JFrogAQLGenerator::AQLResult::repo, &JFrogAQLGenerator::AQLResult::path, &JFrogAQLGenerator::AQLResult::name,
      &JFrogAQLGenerator::AQLResult::type};

  Place place_ = Place::kRoot;
  std::vector<Place> stack_;
  int skipping_ = 0;  // depth inside a value read only for its kind
  int answerKey_ = 0;  // 1 "range", 2 "results", 0 another member
  int field_ = -1;

  Kind rootKind_ = Kind::kAbsent;
  Kind rangeKind_ = Kind::kAbsent;
  std::array<Kind, kRangeFields.size()> rangeFields_{};
  Kind resultsKind_ = Kind::kAbsent;
  std::vector<JFrogAQLGenerator::AQLResult> results_;
  Error resultError_;
  JFrogAQLGenerator::AQLResult current_;
  std::array<Kind, kResultFields.size()> fields_{};
};

}  // namespace

// The results are kept under the read's memory budget (base/parse_budget.h).
::zolva::Result<std::vector<JFrogAQLGenerator::AQLResult>> parseAQLResponse(std::string_view body) {
  using Results = std::vector<JFrogAQLGenerator::AQLResult>;
  return ReadWithinBudget(body.size(), "the JSON text", [&]() -> ::zolva::Result<Results> {
    aqlReader reader;
    bool ok = false;
    try {
      ok = json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json, true, false);
    } catch (const std::exception&) {
    }
    if (!ok) return NewError("invalid JSON");
    return reader.finish();
  });
}

}  // namespace zolva::inventory
