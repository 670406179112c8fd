// A JSON value that a command builds for its -o json output, without the
// weight of nlohmann's header: members stay in the order they were added
// (as nlohmann::ordered_json keeps them), numbers keep their kind (signed,
// unsigned, floating point). Its conversion to nlohmann's value and its
// text live in the .cc, so it prints byte for byte as ordered_json does.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolva {

class JSONValue {
 public:
  enum class Kind : uint8_t { kNull, kBool, kInteger, kUnsigned, kFloat, kString, kArray, kObject };
  struct Member;

  JSONValue() = default;
  // The constructors (and ObjectOf) are defined below Member: their bodies
  // destroy the members on a throw, which needs Member complete.
  JSONValue(std::nullptr_t);
  JSONValue(bool b);
  JSONValue(int n);
  JSONValue(long n);
  JSONValue(long long n);
  JSONValue(unsigned n);
  JSONValue(unsigned long n);
  JSONValue(unsigned long long n);
  JSONValue(double d);
  JSONValue(const char* s);
  JSONValue(std::string_view s);
  JSONValue(std::string s);
  // Other pointers would silently become booleans.
  template <class T>
  JSONValue(const T*) = delete;
  // An array of the items, each converted as above.
  template <class T>
  JSONValue(const std::vector<T>& items);

  // {} and [], or with the members (the first of a repeated name counts, as
  // in nlohmann's lists) or elements given.
  static JSONValue Object(std::initializer_list<Member> members = {});
  static JSONValue Array(std::initializer_list<JSONValue> elements = {});
  // An object whose members stay sorted by name, bytewise, as
  // nlohmann::json (not ordered_json) keeps them.
  static JSONValue SortedObject(std::initializer_list<Member> members = {});
  // An object of the (name, value) pairs of a map, in the map's order.
  template <class Map>
  static JSONValue ObjectOf(const Map& map);

  // The member called `name`, added as null when absent (at the end, or in
  // its place in a sorted object); a null value becomes an object first.
  JSONValue& operator[](std::string_view name);
  // Adds a member whose name the object does not hold yet, without the
  // search operator[] makes: an object filled from names known to stand
  // apart (a map's keys, a document's members) takes time linear in them.
  void AppendNew(std::string name, JSONValue value);
  // Appends; a null value becomes an array first.
  void push_back(JSONValue element);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool Boolean() const { return bool_; }
  long long Integer() const { return integer_; }
  unsigned long long Unsigned() const { return unsigned_; }
  double Float() const { return float_; }
  const std::string& Text() const { return text_; }
  const std::vector<JSONValue>& Elements() const { return elements_; }
  const std::vector<Member>& Members() const { return members_; }
  bool Sorted() const { return sorted_; }

  // The text nlohmann's dump(indent, ' ', false, replace) writes: compact
  // for a negative indent, invalid UTF-8 replaced by U+FFFD.
  std::string Dump(int indent = -1) const;
  // As nlohmann's dump(indent) with its strict handler: false when a string
  // is not UTF-8, with nlohmann's message in `error`.
  bool DumpStrict(int indent, std::string& text, std::string& error) const;

 private:
  Kind kind_ = Kind::kNull;
  bool sorted_ = false;
  bool bool_ = false;
  long long integer_ = 0;
  unsigned long long unsigned_ = 0;
  double float_ = 0;
  std::string text_;
  std::vector<JSONValue> elements_;
  std::vector<Member> members_;
};

struct JSONValue::Member {
  std::string name;
  JSONValue value;
};

inline JSONValue::JSONValue(std::nullptr_t) {}
inline JSONValue::JSONValue(bool b) : kind_(Kind::kBool), bool_(b) {}
inline JSONValue::JSONValue(int n) : JSONValue(static_cast<long long>(n)) {}
inline JSONValue::JSONValue(long n) : JSONValue(static_cast<long long>(n)) {}
inline JSONValue::JSONValue(long long n) : kind_(Kind::kInteger), integer_(n) {}
inline JSONValue::JSONValue(unsigned n) : JSONValue(static_cast<unsigned long long>(n)) {}
inline JSONValue::JSONValue(unsigned long n) : JSONValue(static_cast<unsigned long long>(n)) {}
inline JSONValue::JSONValue(unsigned long long n) : kind_(Kind::kUnsigned), unsigned_(n) {}
inline JSONValue::JSONValue(double d) : kind_(Kind::kFloat), float_(d) {}
inline JSONValue::JSONValue(const char* s) : JSONValue(std::string(s)) {}
inline JSONValue::JSONValue(std::string_view s) : JSONValue(std::string(s)) {}
inline JSONValue::JSONValue(std::string s) : kind_(Kind::kString), text_(std::move(s)) {}

template <class T>
JSONValue::JSONValue(const std::vector<T>& items) : kind_(Kind::kArray) {
  elements_.reserve(items.size());
  for (const T& item : items) elements_.emplace_back(item);
}

template <class Map>
JSONValue JSONValue::ObjectOf(const Map& map) {
  JSONValue object = Object();
  for (const auto& [name, value] : map) object.AppendNew(std::string(name), JSONValue(value));
  return object;
}

}  // namespace zolva
