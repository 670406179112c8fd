// A strict JSON reader: duplicate member names, invalid UTF-8, a byte-order
// mark and trailing data are refused; member names keep their exact bytes
// and numbers keep the text they were written with. The result is a small
// document tree that readers walk with the typed helpers below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::strictjson {

enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

// "null", "boolean", "number", "string", "array", "object".
std::string_view KindName(Kind kind);

struct Member;

struct Value {
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;             // a string's decoded text, or a number as written
  std::vector<Value> elements;  // array elements in order
  std::vector<Member> members;  // object members in document order
  // The value's bytes [start, end) in the document, so that an editor can
  // rewrite it without locating it again. Both are zero when unknown (the
  // few documents only the library reader reads).
  size_t start = 0;
  size_t end = 0;

  bool IsNull() const { return kind == Kind::kNull; }
  bool IsObject() const { return kind == Kind::kObject; }
  bool IsArray() const { return kind == Kind::kArray; }
  bool IsString() const { return kind == Kind::kString; }
  // The member called `name` (exact, case-sensitive match), or null.
  const Value* Find(std::string_view name) const;
};

struct Member {
  std::string name;
  Value value;
};

// Objects and arrays may nest this deep; deeper input is refused.
inline constexpr int kMaxDepth = 10000;

// Which parts of a document a reader keeps; the rest is checked as strictly
// but not stored, so a reader of a few members of a large document builds a
// small tree. A null shape keeps the whole value.
struct Shape {
  std::vector<std::pair<std::string_view, const Shape*>> members;  // members kept, each with its shape
  bool keepOthers = false;        // keep the members (or array elements) not named,
  const Shape* others = nullptr;  // with this shape
};

Result<Value> Parse(std::string_view data, const Shape* shape = nullptr);

// The two readers Parse combines, for tests that hold them to each other: a
// direct one for the documents it accepts (nothing when it refuses or leaves
// the case to the other), and the library's, whose refusals carry its
// positioned messages.
namespace internal {
std::optional<Value> ParseDirect(std::string_view data, const Shape* shape = nullptr);
Result<Value> ParseWithLibrary(std::string_view data, const Shape* shape = nullptr);
}  // namespace internal

// Typed reads in the manner of a record decoder: an absent member or a
// null leaves the output as it was; a value of another kind is an error
// naming the member.
Status ReadString(const Value& object, std::string_view name, std::string* out);
// An integer member: `*present` tells whether it was there and not null.
Status ReadInt(const Value& object, std::string_view name, int64_t* out, bool* present);
// A list of strings (null elements read as empty text).
Status ReadStringList(const Value& object, std::string_view name, std::vector<std::string>* out);

// The number's text as a signed 64-bit integer: refused when written with a
// fraction or exponent, or out of range.
Result<int64_t> NumberAsInt(const Value& number);

}  // namespace zolva::strictjson
