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

// The first repeated name among an object's member names, if any.
const std::string* duplicateName(const std::vector<const std::string*>& names) {
  size_t n = names.size();
  if (n < 2) return nullptr;
  if (n <= 8) {
    for (size_t i = 1; i < n; ++i)
      for (size_t j = 0; j < i; ++j)
        if (*names[i] == *names[j]) return names[i];
    return nullptr;
  }
  std::vector<const std::string*> sorted = names;
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return *a < *b; });
  for (size_t i = 1; i < n; ++i)
    if (*sorted[i] == *sorted[i - 1]) return sorted[i];
  return nullptr;
}

// Builds the tree without recursion: open containers live on a stack and are
// moved into their parent when they close. Values outside the shape are
// checked (member names included) but not stored.
class TreeBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit TreeBuilder(const Shape* shape) : rootShape_(shape) {}

  bool null() { return scalar(Kind::kNull, {}); }
  bool boolean(bool b) {
    if (!place()) return true;
    Value v;
    v.kind = Kind::kBool;
    v.boolean = b;
    return insert(std::move(v));
  }
  bool number_integer(number_integer_t n) { return place() ? scalar(Kind::kNumber, numberText(n)) : true; }
  bool number_unsigned(number_unsigned_t n) { return place() ? scalar(Kind::kNumber, numberText(n)) : true; }
  // Only non-integers and integers beyond 64 bits arrive here, with their text.
  bool number_float(number_float_t, const string_t& s) { return place() ? scalar(Kind::kNumber, s) : true; }
  bool string(string_t& s) { return place() ? scalar(Kind::kString, std::move(s)) : true; }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Kind::kObject); }
  bool key(string_t& k) {
    Frame& f = stack_.back();
    f.key = std::move(k);
    return true;
  }
  bool end_object() {
    Frame& f = stack_.back();
    std::vector<const std::string*> names;
    names.reserve(f.value.members.size() + f.skippedNames.size());
    for (const auto& m : f.value.members) names.push_back(&m.name);
    for (const auto& n : f.skippedNames) names.push_back(&n);
    if (const std::string* dup = duplicateName(names)) return fail("duplicate member name " + gotext::Quote(*dup));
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
  struct Frame {
    Value value;
    bool keep = true;
    const Shape* shape = nullptr;
    std::string key;  // the pending member name
    std::vector<std::string> skippedNames;  // names of members not stored
  };

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Decides whether the value that starts now is stored and with which
  // shape; false when it is not. Names of members not stored are kept for
  // the duplicate check.
  bool place(const Shape** childShape = nullptr) {
    const Shape* child = nullptr;
    bool keep;
    if (stack_.empty()) {
      keep = true;
      child = rootShape_;
    } else {
      Frame& p = stack_.back();
      keep = p.keep;
      if (keep && p.shape) {
        keep = false;
        if (p.value.kind == Kind::kObject) {
          for (const auto& [name, shape] : p.shape->members)
            if (name == p.key) {
              keep = true;
              child = shape;
              break;
            }
        }
        if (!keep && p.shape->keepOthers) {
          keep = true;
          child = p.shape->others;
        }
      }
      if (p.value.kind == Kind::kObject && !keep) p.skippedNames.push_back(std::move(p.key));
    }
    if (childShape) *childShape = child;
    return keep;
  }
  bool scalar(Kind kind, std::string text) {
    if (kind == Kind::kNull && !place()) return true;
    Value v;
    v.kind = kind;
    v.text = std::move(text);
    return insert(std::move(v));
  }
  bool open(Kind kind) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) return fail("exceeded max depth");
    const Shape* shape = nullptr;
    bool keep = place(&shape);
    stack_.emplace_back();
    Frame& f = stack_.back();
    f.value.kind = kind;
    f.keep = keep;
    f.shape = shape;
    return true;
  }
  bool close() {
    bool keep = stack_.back().keep;
    Value v = std::move(stack_.back().value);
    stack_.pop_back();
    return keep ? insert(std::move(v)) : true;
  }
  bool insert(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value& parent = stack_.back().value;
    if (parent.kind == Kind::kArray) {
      parent.elements.push_back(std::move(v));
    } else {
      parent.members.push_back(Member{std::move(stack_.back().key), std::move(v)});
    }
    return true;
  }

  const Shape* rootShape_;
  std::vector<Frame> stack_;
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

Result<Value> Parse(std::string_view data, const Shape* shape) {
  if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF")
    return NewError("invalid character at offset 0: byte-order mark before the JSON value");
  TreeBuilder builder(shape);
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
