#include "agent/tools/json_args.h"

#include <strings.h>
#include "base/json_bounded.h"

namespace zolva::agent::tools {
namespace {

std::string jsonKind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::null: return "null";
    default: return "number";
  }
}

}  // namespace

Args::Args(std::string_view raw, std::string record) : record_(std::move(record)) {
  Result<nlohmann::json> parsed = boundedjson::Parse(raw);
  if (!parsed.ok()) {
    err_ = parsed.error().Message();
    if (err_.empty()) err_ = "invalid character in JSON input: syntax error";
    doc_ = nlohmann::json::object();
    return;
  }
  doc_ = std::move(*parsed);
  if (!doc_.is_object() && !doc_.is_null()) {
    err_ = "json: cannot unmarshal " + jsonKind(doc_) + " into Go value of type tools." + record_;
    doc_ = nlohmann::json::object();
  } else if (doc_.is_null()) {
    doc_ = nlohmann::json::object();
  }
}

const nlohmann::json* Args::find(const char* name) const {
  const nlohmann::json* found = nullptr;
  for (auto it = doc_.begin(); it != doc_.end(); ++it) {
    if (it.key() == name) found = &it.value();
  }
  if (found) return found;
  for (auto it = doc_.begin(); it != doc_.end(); ++it) {
    if (strcasecmp(it.key().c_str(), name) == 0) found = &it.value();
  }
  return found;
}

void Args::fail(const char* name, const nlohmann::json& v, const char* type) {
  if (!err_.empty()) return;
  err_ = "json: cannot unmarshal " + jsonKind(v) + " into Go struct field " + record_ + "." + name + " of type " + type;
}

bool Args::Has(const char* name) const { return find(name) != nullptr; }

Args& Args::Str(const char* name, std::string& out) {
  const nlohmann::json* v = find(name);
  if (!v || v->is_null()) return *this;
  if (v->is_string()) {
    out = v->get<std::string>();
  } else {
    fail(name, *v, "string");
  }
  return *this;
}

Args& Args::Int(const char* name, int64_t& out) {
  const nlohmann::json* v = find(name);
  if (!v || v->is_null()) return *this;
  if (v->is_number_integer() && (!v->is_number_unsigned() || v->get<uint64_t>() <= INT64_MAX)) {
    out = v->get<int64_t>();
  } else {
    fail(name, *v, "int64");
  }
  return *this;
}

Args& Args::Int(const char* name, int& out) {
  int64_t wide = out;
  const nlohmann::json* v = find(name);
  if (v && v->is_number_integer() && (v->get<int64_t>() > INT32_MAX || v->get<int64_t>() < INT32_MIN)) {
    fail(name, *v, "int");
    return *this;
  }
  Int(name, wide);
  out = static_cast<int>(wide);
  return *this;
}

Args& Args::Bool(const char* name, bool& out) {
  const nlohmann::json* v = find(name);
  if (!v || v->is_null()) return *this;
  if (v->is_boolean()) {
    out = v->get<bool>();
  } else {
    fail(name, *v, "bool");
  }
  return *this;
}

Args& Args::StrList(const char* name, std::vector<std::string>& out) {
  const nlohmann::json* v = find(name);
  if (!v || v->is_null()) return *this;
  if (!v->is_array()) {
    fail(name, *v, "[]string");
    return *this;
  }
  std::vector<std::string> items;
  for (const auto& e : *v) {
    if (e.is_null()) {
      items.emplace_back();
    } else if (e.is_string()) {
      items.push_back(e.get<std::string>());
    } else {
      fail(name, e, "string");
      return *this;
    }
  }
  out = std::move(items);
  return *this;
}

std::optional<std::string> Args::Error() const {
  if (err_.empty()) return std::nullopt;
  return "invalid parameters: " + err_;
}

Result<std::string> Encode(const Answer& a) {
  try {
    return a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Errorf("failed to encode result: {}", e.what());
  }
}

Result<std::string> Failure(Answer a, const std::string& message) {
  a["error"] = message;
  return Encode(a);
}

void PutIf(Answer& a, const char* key, const std::string& v) {
  if (!v.empty()) a[key] = v;
}
void PutIf(Answer& a, const char* key, bool v) {
  if (v) a[key] = v;
}
void PutIf(Answer& a, const char* key, int64_t v) {
  if (v != 0) a[key] = v;
}
void PutIf(Answer& a, const char* key, const std::vector<std::string>& v) {
  if (!v.empty()) a[key] = v;
}

Answer ListOrNull(const std::optional<std::vector<std::string>>& v) {
  if (!v) return nullptr;
  return Answer(*v);
}

std::string Schema(const std::vector<Property>& props, const std::vector<std::string>& required) {
  Answer s;
  s["type"] = "object";
  Answer p = Answer::object();
  for (const Property& prop : props) {
    Answer e;
    e["type"] = prop.type;
    e["description"] = prop.description;
    if (prop.type == "array") e["items"] = Answer{{"type", "string"}};
    if (!prop.enumValues.empty()) e["enum"] = prop.enumValues;
    p[prop.name] = e;
  }
  s["properties"] = p;
  s["required"] = required;
  return s.dump();
}

}  // namespace zolva::agent::tools
