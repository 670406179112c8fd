#include "base/strict_json.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "base/gotext.h"

namespace zolva::strictjson {

namespace {

using json = nlohmann::json;

std::string numberText(auto v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

// The first repeated member name of an object, if any.
const std::string* duplicateName(const std::vector<Member>& members) {
  size_t n = members.size();
  if (n < 2) return nullptr;
  if (n <= 8) {
    for (size_t i = 1; i < n; ++i)
      for (size_t j = 0; j < i; ++j)
        if (members[i].name == members[j].name) return &members[i].name;
    return nullptr;
  }
  std::vector<const std::string*> names;
  names.reserve(n);
  for (const auto& m : members) names.push_back(&m.name);
  std::sort(names.begin(), names.end(), [](auto* a, auto* b) { return *a < *b; });
  for (size_t i = 1; i < n; ++i)
    if (*names[i] == *names[i - 1]) return names[i];
  return nullptr;
}

// Builds the tree without recursion: open containers live on a stack and are
// moved into their parent when they close.
class TreeBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return scalar(Value{}); }
  bool boolean(bool b) {
    Value v;
    v.kind = Kind::kBool;
    v.boolean = b;
    return scalar(std::move(v));
  }
  bool number_integer(number_integer_t n) { return number(numberText(n)); }
  bool number_unsigned(number_unsigned_t n) { return number(numberText(n)); }
  // Only non-integers and integers beyond 64 bits arrive here, with their text.
  bool number_float(number_float_t, const string_t& s) { return number(s); }
  bool string(string_t& s) {
    Value v;
    v.kind = Kind::kString;
    v.text = std::move(s);
    return scalar(std::move(v));
  }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Kind::kObject); }
  bool key(string_t& k) {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() {
    if (const std::string* dup = duplicateName(stack_.back().members))
      return fail("duplicate member name " + gotext::Quote(*dup));
    return close();
  }
  bool start_array(std::size_t) { return open(Kind::kArray); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!what.empty() && what.front() == '[') {
      size_t close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return fail(std::string(what));
  }

  const std::string& error() const { return error_; }
  Value take() { return std::move(root_); }

 private:
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool number(std::string text) {
    Value v;
    v.kind = Kind::kNumber;
    v.text = std::move(text);
    return scalar(std::move(v));
  }
  bool open(Kind kind) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) return fail("exceeded max depth");
    stack_.emplace_back();
    stack_.back().kind = kind;
    keys_.emplace_back();
    return true;
  }
  bool close() {
    Value v = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    return scalar(std::move(v));
  }
  bool scalar(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value& parent = stack_.back();
    if (parent.kind == Kind::kArray) {
      parent.elements.push_back(std::move(v));
    } else {
      parent.members.push_back(Member{std::move(keys_.back()), std::move(v)});
    }
    return true;
  }

  std::vector<Value> stack_;
  std::vector<std::string> keys_;
  Value root_;
  std::string error_;
};

Error kindError(std::string_view name, Kind got, std::string_view want) {
  return Errorf("member {}: cannot read {} as {}", gotext::Quote(name), KindName(got), want);
}

}  // namespace

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "boolean";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "value";
}

const Value* Value::Find(std::string_view name) const {
  for (const auto& m : members)
    if (m.name == name) return &m.value;
  return nullptr;
}

Result<Value> Parse(std::string_view data) {
  if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF")
    return NewError("invalid character at offset 0: byte-order mark before the JSON value");
  TreeBuilder builder;
  bool ok = false;
  try {
    ok = json::sax_parse(data.begin(), data.end(), &builder, json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return NewError(e.what());
  }
  if (!ok) return NewError(builder.error().empty() ? "invalid JSON" : builder.error());
  return builder.take();
}

Result<int64_t> NumberAsInt(const Value& number) {
  const std::string& t = number.text;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec == std::errc::result_out_of_range)
    return Errorf("number {} overflows a 64-bit integer", t);
  if (ec != std::errc() || end != t.data() + t.size())
    return Errorf("number {} is not an integer", t);
  return v;
}

Status ReadString(const Value& object, std::string_view name, std::string* out) {
  const Value* v = object.Find(name);
  if (!v || v->IsNull()) return OkStatus();
  if (!v->IsString()) return kindError(name, v->kind, "string");
  *out = v->text;
  return OkStatus();
}

Status ReadInt(const Value& object, std::string_view name, int64_t* out, bool* present) {
  *present = false;
  const Value* v = object.Find(name);
  if (!v || v->IsNull()) return OkStatus();
  if (v->kind != Kind::kNumber) return kindError(name, v->kind, "integer");
  auto n = NumberAsInt(*v);
  if (!n.ok()) return Wrapf(n.error(), "member {}", gotext::Quote(name));
  *out = *n;
  *present = true;
  return OkStatus();
}

Status ReadStringList(const Value& object, std::string_view name, std::vector<std::string>* out) {
  const Value* v = object.Find(name);
  if (!v || v->IsNull()) return OkStatus();
  if (!v->IsArray()) return kindError(name, v->kind, "list of strings");
  out->clear();
  out->reserve(v->elements.size());
  for (const Value& e : v->elements) {
    if (e.IsNull()) {
      out->emplace_back();
    } else if (e.IsString()) {
      out->push_back(e.text);
    } else {
      return Errorf("member {}: cannot read {} as string", gotext::Quote(name), KindName(e.kind));
    }
  }
  return OkStatus();
}

}  // namespace zolva::strictjson
