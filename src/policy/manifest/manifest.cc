/*
 * Parses a policy manifest from YAML, splits it into one manifest per resource type and converts
 * parameter values to protobuf form. Unmarshal decodes the first document through a table of
 * fields whose decoders write straight into the Manifest, with UnmarshalParameterSchema handling
 * each entry of the parameter list. The decoders here report trouble in two ways: a returned
 * Status stops at once, while a value of the wrong shape is added to the context's problems and
 * the decoder returns OK. Code that calls one must therefore look at both. Expand and
 * NormalizeYAML work on decoded values and need no YAML context.
 */
#include "policy/manifest/manifest.h"

#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/gorune.h"
#include "base/gotext.h"
#include "base/yaml_tree.h"

namespace zolva::policy::manifest {

namespace {

// The node kinds as the reader numbers them in messages.
int kindNumber(yaml::NodeKind kind) {
  switch (kind) {
    case yaml::NodeKind::kDocument: return 1;
    case yaml::NodeKind::kSequence: return 2;
    case yaml::NodeKind::kMapping: return 4;
    case yaml::NodeKind::kScalar: return 8;
    case yaml::NodeKind::kAlias: return 16;
  }
  return 0;
}

bool isNull(const yaml::Node& n) { return n.IsScalar() && n.Tag == "!!null"; }

// A value of any kind, aliases followed.
Status anyValue(const yaml::Node& node, yaml::DecodeContext& dc, nlohmann::json* out) {
  ZOLVA_ASSIGN_OR_RETURN(nlohmann::json v, yaml::ToJSON(node, dc.anchors));
  *out = std::move(v);
  return OkStatus();
}

Status anyList(const yaml::Node& node, yaml::DecodeContext& dc, std::vector<nlohmann::json>* out) {
  // Cleared first, so a null or a value of the wrong shape leaves an empty list.
  out->clear();
  if (isNull(node)) return OkStatus();
  if (!node.IsSequence()) {
    dc.problems.CannotUnmarshal(node, "[]interface {}");
    return OkStatus();
  }
  for (const yaml::Node& item : node.Content) {
    nlohmann::json v;
    ZOLVA_RETURN_IF_ERROR(anyValue(item, dc, &v));
    out->push_back(std::move(v));
  }
  return OkStatus();
}

// The decoder of one parameter field by its key; false for an unknown key.
bool decodeParameterField(const std::string& key, const yaml::Node& value, yaml::DecodeContext& dc,
                          ParameterSchema* p, Status* st) {
  // The return value says only whether the key is known; how the decoding went is left in *st, or
  // in dc.problems for a value of the wrong shape.
  auto text = [&](std::string* out) { *st = yaml::StringField(key, out).decode(value, dc); };
  auto flag = [&](bool* out) { *st = yaml::BoolField(key, out).decode(value, dc); };
  // Presence is recorded apart from the value, so "default: null" gives HasDefault true with a
  // JSON null, unlike a parameter that leaves the key out.
  auto any = [&](nlohmann::json* out, bool* has) {
    *has = true;
    *st = anyValue(value, dc, out);
  };
  if (key == "name") text(&p->Name);
  else if (key == "type") text(&p->Type);
  else if (key == "format") text(&p->Format);
  else if (key == "description") text(&p->Description);
  else if (key == "default") any(&p->Default, &p->HasDefault);
  else if (key == "minimum") any(&p->Minimum, &p->HasMinimum);
  else if (key == "maximum") any(&p->Maximum, &p->HasMaximum);
  else if (key == "allowed_values") *st = anyList(value, dc, &p->AllowedValues);
  else if (key == "required") flag(&p->Required);
  else if (key == "deprecated") flag(&p->Deprecated);
  else return false;
  return true;
}

yaml::Field parametersField(std::vector<ParameterSchema>* out) {
  return yaml::Field{"parameters", [out](const yaml::Node& value, yaml::DecodeContext& dc) -> Status {
                       out->clear();
                       if (isNull(value)) return OkStatus();
                       if (!value.IsSequence()) {
                         dc.problems.CannotUnmarshal(value, "[]policy.ParameterSchema");
                         return OkStatus();
                       }
                       for (const yaml::Node& item : value.Content) {
                         // A null item still adds a schema, one with its initial values, since
                         // UnmarshalParameterSchema returns OK for null without touching it.
                         ParameterSchema p;
                         ZOLVA_RETURN_IF_ERROR(UnmarshalParameterSchema(item, dc, &p));
                         out->push_back(std::move(p));
                       }
                       return OkStatus();
                     }};
}

// Keeps three states apart: true, false and unset. An explicit null counts as unset.
yaml::Field optionalBoolField(std::string key, std::optional<bool>* out) {
  return yaml::Field{std::move(key), [out](const yaml::Node& value, yaml::DecodeContext& dc) -> Status {
                       if (isNull(value)) {
                         out->reset();
                         return OkStatus();
                       }
                       bool b = false;
                       // BoolField writes to a local flag and a local problem list, so *out
                       // changes only after a clean decode. A mismatch is then reported once to
                       // the caller's list, as a plain "bool" problem.
                       yaml::Problems mine;
                       yaml::DecodeContext local{dc.anchors, mine};
                       ZOLVA_RETURN_IF_ERROR(yaml::BoolField("", &b).decode(value, local));
                       if (!mine.empty()) {
                         dc.problems.CannotUnmarshal(value, "bool");
                         return OkStatus();
                       }
                       *out = b;
                       return OkStatus();
                     }};
}

// The fields hold pointers into *m, so the manifest must stay in place until decoding is over.
std::vector<yaml::Field> manifestFields(Manifest* m) {
  return {
      yaml::StringField("name", &m->Name),
      yaml::StringField("description", &m->Description),
      yaml::StringField("expression_type", &m->ExpressionType),
      yaml::StringField("expression", &m->Expression),
      yaml::StringField("supported_resource_type", &m->SupportedResourceType),
      yaml::StringListField("supported_resource_types", &m->SupportedResourceTypes),
      optionalBoolField("sync", &m->Sync),
      parametersField(&m->Parameters),
  };
}

Result<google::protobuf::Value> toValue(const nlohmann::json& v, int depth) {
  google::protobuf::Value out;
  // Bounds the recursion. NormalizeYAML starts at 0 and each array or object adds 1, so the number
  // in [[1]] is reached at depth 2.
  if (depth > yaml::kMaxDepth) return Errorf("proto: value nests deeper than {} levels", yaml::kMaxDepth);
  switch (v.type()) {
    case nlohmann::json::value_t::null: out.set_null_value(google::protobuf::NULL_VALUE); break;
    case nlohmann::json::value_t::boolean: out.set_bool_value(v.get<bool>()); break;
    // A protobuf Value holds numbers only as doubles, so integers beyond 2^53 can be rounded:
    // 9007199254740993 becomes 9007199254740992.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: out.set_number_value(v.get<double>()); break;
    case nlohmann::json::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      if (!gorune::ValidString(s)) return Errorf("proto: invalid UTF-8 in string: {}", gotext::Quote(s));
      out.set_string_value(s);
      break;
    }
    case nlohmann::json::value_t::array: {
      // Calling mutable_list_value selects the list kind even when the array is empty; without it
      // [] would yield a Value with no kind set. The object case below relies on the same effect.
      auto* list = out.mutable_list_value();
      for (const nlohmann::json& item : v) {
        ZOLVA_ASSIGN_OR_RETURN(google::protobuf::Value e, toValue(item, depth + 1));
        *list->add_values() = std::move(e);
      }
      break;
    }
    case nlohmann::json::value_t::object: {
      auto* fields = out.mutable_struct_value()->mutable_fields();
      for (const auto& [key, item] : v.items()) {
        if (!gorune::ValidString(key)) return Errorf("proto: invalid UTF-8 in string: {}", gotext::Quote(key));
        ZOLVA_ASSIGN_OR_RETURN(google::protobuf::Value e, toValue(item, depth + 1));
        (*fields)[key] = std::move(e);
      }
      break;
    }
    default: return Errorf("proto: invalid type: {}", v.type_name());
  }
  return out;
}

}  // namespace

std::string Manifest::ResourceType() const {
  // The single type wins over the list; with only a list, its first entry stands for the manifest.
  if (!SupportedResourceType.empty()) return SupportedResourceType;
  if (!SupportedResourceTypes.empty()) return SupportedResourceTypes.front();
  return "";
}

Status UnmarshalParameterSchema(const yaml::Node& raw, yaml::DecodeContext& dc, ParameterSchema* out) {
  const yaml::Node* node = dc.anchors.Resolve(raw);
  if (node && isNull(*node)) return OkStatus();
  // A null pointer here means an alias that resolved to nothing, and it is reported with the alias
  // number 16. A sequence gives 2.
  if (!node || !node->IsMapping())
    return Errorf("parameter must be a mapping, got {}", kindNumber(node ? node->Kind : yaml::NodeKind::kAlias));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<yaml::Entry> entries, yaml::Entries(*node));
  for (const yaml::Entry& e : entries) {
    const yaml::Node* value = dc.anchors.Resolve(*e.Value);
    // A key that is not a scalar becomes an empty name, which matches no field and ends as an
    // unknown parameter field.
    std::string name = e.Key->IsScalar() ? e.Key->Value : "";
    if (!value) return Errorf("yaml: line {}: unknown anchor referenced", e.Value->Start.Line);
    // A field's own shape problem ends the decoding, as the reader reports it.
    yaml::Problems mine;
    yaml::DecodeContext local{dc.anchors, mine};
    Status st = OkStatus();
    if (!decodeParameterField(name, *value, local, out, &st)) return Errorf("unknown parameter field {}", gotext::Quote(name));
    ZOLVA_RETURN_IF_ERROR(st);
    if (!mine.empty()) return mine.ToError();
  }
  return OkStatus();
}

Result<Manifest> Unmarshal(std::string_view data) {
  yaml::StreamRead read = yaml::ReadDocuments(data);
  if (read.Documents.empty()) {
    if (read.Err) return NewError("parse manifest: " + cleanYAMLDecodeError(read.Err).Message());
    return NewError("parse manifest: EOF");
  }
  const yaml::Node& doc = read.Documents.front();
  const yaml::Node* root = doc.Content.empty() ? nullptr : &doc.Content.front();
  Manifest m;
  Status st = yaml::DecodeMapping(root, doc, manifestFields(&m), {.strict = true, .type_name = "policy.Manifest"});
  if (!st.ok()) return NewError("parse manifest: " + cleanYAMLDecodeError(st.error()).Message());
  return m;
}

Result<std::vector<Manifest>> Expand(const Manifest& m) {
  if (m.SupportedResourceTypes.empty()) return std::vector<Manifest>{m};
  if (!m.SupportedResourceType.empty())
    return Errorf("policy {}: set supported_resource_type or supported_resource_types, not both", gotext::Quote(m.Name));
  std::vector<Manifest> out;
  std::set<std::string> seen;
  for (const std::string& type : m.SupportedResourceTypes) {
    if (type.empty())
      return Errorf("policy {}: supported_resource_types contains an empty resource type", gotext::Quote(m.Name));
    // insert reports false for a type already seen; a repeat would otherwise yield two identical
    // manifests.
    if (!seen.insert(type).second)
      return Errorf("policy {}: supported_resource_types repeats {}", gotext::Quote(m.Name), gotext::Quote(type));
    // Each copy gets one type and an empty list, so a list of two types yields two manifests that
    // differ only in SupportedResourceType, and expanding one of them again changes nothing.
    Manifest one = m;
    one.SupportedResourceType = type;
    one.SupportedResourceTypes.clear();
    out.push_back(std::move(one));
  }
  return out;
}

Result<google::protobuf::Value> NormalizeYAML(const nlohmann::json& value) { return toValue(value, 0); }

// An empty error passes through. Otherwise "field x not found in type policy.Manifest" becomes
// "field x not found", and the result is a new error built from just the message text.
Error cleanYAMLDecodeError(const Error& err) {
  if (!err) return err;
  // The decoder names the record last ("field x not found in type T"); the
  // same words earlier are the user's own key or value and stay.
  static const RE2 typeName(R"(\s+in type \S+$)");
  std::string message = err.Message();
  RE2::Replace(&message, typeName, "");
  return NewError(message);
}

}  // namespace zolva::policy::manifest
