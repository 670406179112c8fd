/*
 * Builds JSONValue trees and converts them to and from nlohmann's ordered_json, which writes all
 * the text. Named members are placed by memberPlace, which keeps a name from standing twice;
 * AppendNew skips that search for unsorted objects and relies on its caller instead. Dump and
 * DumpStrict convert the whole tree on each call before any text is made.
 */
#include "frame/json_value.h"

#include <algorithm>
#include <exception>

#include "base/json.h"
#include "base/json_bounded.h"
#include "frame/json_value_nlohmann.h"

namespace zolva {

namespace {

using ordered = nlohmann::ordered_json;

// Where `name` is or belongs in the members: the end of insertion order, or
// its place among sorted names.
std::vector<JSONValue::Member>::iterator memberPlace(std::vector<JSONValue::Member>& members, std::string_view name,
                                                     bool sorted, bool& found) {
  // The binary search needs members that are already sorted, which holds because each insertion
  // into a sorted object uses the place found here. With "a" and "c" present, "b" gives the
  // position of "c" and found false; inserting there keeps the order.
  if (sorted) {
    auto it = std::lower_bound(members.begin(), members.end(), name,
                               [](const JSONValue::Member& m, std::string_view n) { return m.name < n; });
    found = it != members.end() && it->name == name;
    return it;
  }
  // Linear in the members, so filling a large unsorted object through operator[] takes quadratic
  // time. For an absent name the result is end(), where an insert appends.
  auto it = std::find_if(members.begin(), members.end(), [&](const JSONValue::Member& m) { return m.name == name; });
  found = it != members.end();
  return it;
}

}  // namespace

JSONValue JSONValue::Object(std::initializer_list<Member> members) {
  JSONValue v;
  v.kind_ = Kind::kObject;
  for (const Member& m : members) {
    bool found = false;
    memberPlace(v.members_, m.name, false, found);
    if (!found) v.members_.push_back(m);
  }
  return v;
}

JSONValue JSONValue::SortedObject(std::initializer_list<Member> members) {
  JSONValue v;
  v.kind_ = Kind::kObject;
  v.sorted_ = true;
  for (const Member& m : members) {
    bool found = false;
    auto at = memberPlace(v.members_, m.name, true, found);
    if (!found) v.members_.insert(at, m);
  }
  return v;
}

JSONValue JSONValue::Array(std::initializer_list<JSONValue> elements) {
  JSONValue v;
  v.kind_ = Kind::kArray;
  v.elements_.assign(elements.begin(), elements.end());
  return v;
}

// The returned reference points into members_, so adding another member to this object may leave
// it dangling; use it before the next insertion.
JSONValue& JSONValue::operator[](std::string_view name) {
  if (kind_ == Kind::kNull) kind_ = Kind::kObject;
  bool found = false;
  auto at = memberPlace(members_, name, sorted_, found);
  if (found) return at->value;
  return members_.insert(at, Member{std::string(name), JSONValue()})->value;
}

void JSONValue::AppendNew(std::string name, JSONValue value) {
  if (kind_ == Kind::kNull) kind_ = Kind::kObject;
  // A sorted object cannot take a blind append, so it goes through operator[]. There a name
  // already present has its value replaced, while in the unsorted case below it would stand twice.
  if (sorted_) {
    (*this)[name] = std::move(value);
    return;
  }
  members_.push_back(Member{std::move(name), std::move(value)});
}

void JSONValue::push_back(JSONValue element) {
  if (kind_ == Kind::kNull) kind_ = Kind::kArray;
  elements_.push_back(std::move(element));
}

ordered ToOrderedJSON(const JSONValue& value) {
  switch (value.kind()) {
    case JSONValue::Kind::kNull: return nullptr;
    case JSONValue::Kind::kBool: return value.Boolean();
    case JSONValue::Kind::kInteger: return static_cast<ordered::number_integer_t>(value.Integer());
    case JSONValue::Kind::kUnsigned: return static_cast<ordered::number_unsigned_t>(value.Unsigned());
    case JSONValue::Kind::kFloat: return value.Float();
    case JSONValue::Kind::kString: return value.Text();
    case JSONValue::Kind::kArray: {
      ordered list = ordered::array();
      for (const JSONValue& e : value.Elements()) list.push_back(ToOrderedJSON(e));
      return list;
    }
    case JSONValue::Kind::kObject: {
      // The names of a JSONValue's members stand apart (operator[], AppendNew).
      ordered object = ordered::object();
      for (const JSONValue::Member& m : value.Members())
        boundedjson::AppendNewMember(object, m.name, ToOrderedJSON(m.value));
      return object;
    }
  }
  return nullptr;
}

// Objects come back unsorted: a SortedObject sent through ToOrderedJSON and back keeps its present
// order, but a name added later goes to the end.
JSONValue FromOrderedJSON(const ordered& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_integer: return static_cast<long long>(value.get<ordered::number_integer_t>());
    case nlohmann::json::value_t::number_unsigned:
      return static_cast<unsigned long long>(value.get<ordered::number_unsigned_t>());
    case nlohmann::json::value_t::number_float: return value.get<double>();
    case nlohmann::json::value_t::string: return value.get_ref<const std::string&>();
    case nlohmann::json::value_t::array: {
      JSONValue list = JSONValue::Array();
      for (const ordered& e : value) list.push_back(FromOrderedJSON(e));
      return list;
    }
    case nlohmann::json::value_t::object: {
      // An ordered_json holds each name once (base/json_bounded.h).
      JSONValue object = JSONValue::Object();
      for (auto it = value.begin(); it != value.end(); ++it) object.AppendNew(it.key(), FromOrderedJSON(it.value()));
      return object;
    }
    // Binary values come from binary formats only, never from a to_json.
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: break;
  }
  return nullptr;
}

// The callback and the untyped pointer let the RecordJSON template work with nlohmann's forward
// declarations alone, since the ordered value is created and destroyed here. The record is only
// borrowed for the call.
JSONValue OrderedJSONOf(void (*write)(ordered&, const void*), const void* record) {
  ordered j;
  write(j, record);
  return FromOrderedJSON(j);
}

std::string JSONValue::Dump(int indent) const {
  return ToOrderedJSON(*this).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The default handler of nlohmann's dump throws on invalid UTF-8. The assignment happens only
// after the dump has succeeded, so on failure `text` keeps what it held before.
bool JSONValue::DumpStrict(int indent, std::string& text, std::string& error) const {
  try {
    text = ToOrderedJSON(*this).dump(indent);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace zolva
