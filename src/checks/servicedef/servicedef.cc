/*
 * Parses and checks YAML service definitions and references to them, and turns a definition into a
 * runnable Config. Decode reads a full definition, while DecodeReference accepts either a name to
 * look up or a definition written inline. Definition::Resolve then merges the caller's input
 * values into the variables and validates the outcome. Validation runs at each stage, because a
 * Definition can also be built or changed without passing through the decoders.
 */
#include "checks/servicedef/servicedef.h"

#include <charconv>
#include <set>

#include "base/gotext.h"
#include "base/names.h"
#include "base/yaml.h"
#include "base/yaml_decode.h"
#include "base/yaml_tree.h"

namespace zolva::servicedef {

using gotext::Quote;

namespace {

bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alpha(char c) { return lower(c) || (c >= 'A' && c <= 'Z'); }

// YAML escapes can put a NUL inside a string. Arguments and environment values are C strings to
// the system, so the text after it would be lost.
bool hasNUL(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The rules shared by Config and Definition. Only the first argument must be nonempty; later ones
// may be "". An empty timeout is allowed and means the default of ReadinessTimeout, but one that
// is given must be above zero, so "0s" is refused.
Status validateFields(const std::vector<std::string>& cmd, const std::string& timeout,
                      const std::map<std::string, std::string>& vars) {
  if (cmd.empty() || cmd[0].empty()) return NewError("service cmd must be nonempty argv");
  for (const std::string& a : cmd)
    if (hasNUL(a)) return NewError("service argv contains NUL");
  if (!timeout.empty()) {
    auto d = ParseDuration(timeout);
    if (!d.ok() || d->count() <= 0) return Errorf("invalid readiness timeout {}", Quote(timeout));
  }
  for (const auto& [k, v] : vars)
    if (!ValidVarName(k) || hasNUL(v)) return Errorf("invalid service variable {}", Quote(k));
  return OkStatus();
}

// Builds the decoders for the keys a definition and an inline reference have in common. `name` is
// left out because the two callers store it in different places. The decoders write through `d`
// and `seen`, so both must outlive the returned list.
std::vector<yaml::Field> definitionFields(Definition* d, std::vector<std::string>* seen) {
  // Wraps a decoder so that it notes its key when it runs. This lets DecodeReference tell that a
  // definition key was written even if its value is empty or zero, which the decoded fields alone
  // cannot show.
  auto mark = [seen](yaml::Field f) {
    auto inner = std::move(f.decode);
    std::string key = f.key;
    f.decode = [seen, key, inner](const yaml::Node& v, yaml::DecodeContext& dc) -> Status {
      if (seen != nullptr) seen->push_back(key);
      return inner(v, dc);
    };
    return f;
  };
  std::vector<yaml::Field> fields = {
      mark(yaml::IntField("version", &d->Version)),
      mark(yaml::StringListField("packages", &d->Packages)),
      mark(yaml::StringListField("cmd", &d->Cmd)),
      mark(yaml::StringField("timeout", &d->Timeout)),
      mark(yaml::StringMapField("vars", &d->Vars)),
      mark(yaml::StringMapField("exports", &d->Exports)),
  };
  fields.push_back(mark(yaml::Field{
      "inputs", [d](const yaml::Node& value, yaml::DecodeContext& dc) -> Status {
        d->Inputs.clear();
        if (value.IsScalar() && value.Tag == "!!null") return OkStatus();
        if (!value.IsMapping()) {
          // A wrong shape is noted in the context and decoding goes on, so other problems in the
          // document can be collected too.
          dc.problems.CannotUnmarshal(value, "map[string]servicedef.Input");
          return OkStatus();
        }
        ZOLVA_ASSIGN_OR_RETURN(std::vector<yaml::Entry> entries, yaml::Entries(value));
        for (const yaml::Entry& e : entries) {
          const yaml::Node* k = e.Key;
          if (!k->IsScalar()) {
            dc.problems.CannotUnmarshal(*k, "string");
            continue;
          }
          Input in;
          std::vector<yaml::Field> inputFields = {
              yaml::StringField("type", &in.Type), yaml::OptionalStringField("default", &in.Default),
              yaml::BoolField("required", &in.Required), yaml::StringField("env", &in.Env)};
          const yaml::Node* v = dc.anchors.Resolve(*e.Value);
          if (v == nullptr) continue;
          // Nested records decode against their own node; aliases were
          // followed on the way in.
          ZOLVA_RETURN_IF_ERROR(yaml::DecodeMapping(v, *v, inputFields, {true, "servicedef.Input"}));
          // Stored only after the nested decode has succeeded, so a failing entry leaves nothing
          // behind in Inputs.
          d->Inputs[k->Value] = std::move(in);
        }
        return OkStatus();
      }}));
  return fields;
}

// The one document of a definition text: refused past the bound, or when
// anything follows it.
Result<yaml::Node> oneDocument(std::string_view text) {
  // Checked before parsing, so an oversized text costs no parsing work.
  if (text.size() > kMaxDocumentBytes) return NewError(std::string(kTooLarge));
  yaml::StreamRead read = yaml::ReadDocuments(text, yaml::Conformance::kStrict);
  if (read.Documents.empty()) {
    // With no document at all, a parse error explains more than "EOF", so it is returned first.
    if (read.Err) return read.Err;
    return NewError("EOF");
  }
  if (read.Documents.size() > 1 || read.Err) return NewError("expected exactly one service document");
  return std::move(read.Documents.front());
}

}  // namespace

bool ValidName(std::string_view name) { return LowerDashName(name, 63); }

// ASCII only: a letter or underscore, then letters, digits or underscores. "_A1" passes; "1A" and
// "" do not.
bool ValidVarName(std::string_view name) {
  if (name.empty() || !(alpha(name[0]) || name[0] == '_')) return false;
  for (char c : name)
    if (!(alpha(c) || digit(c) || c == '_')) return false;
  return true;
}

// A type other than boolean or integer gets only the NUL check; Definition::Validate is what
// refuses unknown types.
Status Input::validateValue(std::string_view value) const {
  if (hasNUL(value)) return NewError("value contains NUL");
  if (Type == "boolean" && value != "true" && value != "false") return NewError("expected true or false");
  if (Type == "integer") {
    std::string_view digits = value;
    // from_chars takes a minus but no plus, so one leading plus is removed first and "+5" is read
    // as 5.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Once the plus is gone, "+-5" would parse as -5, so that pair of signs is caught here.
    bool signs = !digits.empty() && digits[0] == '-' && value[0] == '+';
    // The parse must use up the whole text: "12x" stops early, and 9223372036854775808 is one past
    // the int64_t range and sets ec. Both are refused, as is an empty value.
    if (digits.empty() || signs || ec != std::errc() || end != digits.data() + digits.size())
      return NewError("expected integer");
  }
  return OkStatus();
}

Status Config::Validate() const {
  if (!ValidName(Name)) return Errorf("invalid service name {}", Quote(Name));
  return validateFields(Cmd, Timeout, Vars);
}

// Does not check the sign of the result. Validate is what refuses zero and negative timeouts, so
// call it first on a Config built by hand.
Result<Duration> Config::ReadinessTimeout() const {
  if (Timeout.empty()) return Duration(std::chrono::seconds(60));
  return ParseDuration(Timeout);
}

Status Definition::Validate() const {
  if (Version != 1) return Errorf("unsupported service version {}", Version);
  // A definition may go without a name, since Resolve can be given one; Config::Validate applies
  // the name check without that exception.
  if (!Name.empty() && !ValidName(Name)) return Errorf("invalid service name {}", Quote(Name));
  ZOLVA_RETURN_IF_ERROR(validateFields(Cmd, Timeout, Vars));
  for (const auto& [k, v] : Exports)
    if (!ValidVarName(k) || hasNUL(v)) return Errorf("invalid service export {}", Quote(k));
  std::set<std::string> envs;
  for (const auto& [name, in] : Inputs) {
    if (!ValidVarName(in.Env)) return Errorf("input {} needs a valid env name", Quote(name));
    // Resolve writes each input into Vars under its env name, so a shared name would let one input
    // overwrite another. The next check protects the definition's own vars in the same way.
    if (!envs.insert(in.Env).second) return Errorf("inputs repeat env {}", Quote(in.Env));
    if (Vars.count(in.Env)) return Errorf("input {} conflicts with vars.{}", Quote(name), in.Env);
    if (in.Type != "string" && in.Type != "boolean" && in.Type != "integer")
      return Errorf("input {} has unsupported type {}", Quote(name), Quote(in.Type));
    if (in.Required && in.Default) return Errorf("input {} is required and has a default", Quote(name));
    if (in.Default)
      if (Status st = in.validateValue(*in.Default); !st.ok())
        return WrapText(st.error(), fmt::format("input {} default: {}", Quote(name), st.error().Message()));
  }
  return OkStatus();
}

Result<Config> Definition::Resolve(const std::string& name, const std::map<std::string, std::string>& with) const {
  ZOLVA_RETURN_IF_ERROR(Validate());
  Config out;
  out.Vars = Vars;
  // Unknown keys are refused before any value is merged, so a misspelled input is reported and not
  // ignored.
  for (const auto& [k, v] : with)
    if (Inputs.count(k) == 0) return Errorf("unknown service input {}", Quote(k));
  for (const auto& [inputName, in] : Inputs) {
    std::optional<std::string> value;
    // The caller's value wins over the default. For an integer input with env PORT and default
    // "8080", passing "9090" sets Vars PORT to "9090". An empty string counts as given, so it
    // satisfies a required string input.
    if (auto it = with.find(inputName); it != with.end()) value = it->second;
    else if (in.Default) value = in.Default;
    if (!value) {
      if (in.Required) return Errorf("missing service input {}", Quote(inputName));
      // An optional input with neither a value nor a default leaves its variable unset, not empty.
      continue;
    }
    if (Status st = in.validateValue(*value); !st.ok())
      return WrapText(st.error(), fmt::format("input {}: {}", Quote(inputName), st.error().Message()));
    out.Vars[in.Env] = *value;
  }
  out.Name = name.empty() ? Name : name;
  out.Cmd = Cmd;
  out.Timeout = Timeout;
  // Validates again because the name may come from the caller and the merged Vars have not been
  // checked as a whole.
  ZOLVA_RETURN_IF_ERROR(out.Validate());
  return out;
}

Result<Definition> Decode(std::string_view text) {
  ZOLVA_ASSIGN_OR_RETURN(yaml::Node doc, oneDocument(text));
  Definition d;
  const yaml::Node* root = doc.Content.empty() ? nullptr : &doc.Content.front();
  std::vector<yaml::Field> fields = definitionFields(&d, nullptr);
  fields.push_back(yaml::StringField("name", &d.Name));
  ZOLVA_RETURN_IF_ERROR(yaml::DecodeMapping(root, doc, fields, {true, "servicedef.Definition"}));
  // Version is not filled in here, so a definition read on its own must state version 1, unlike an
  // inline one in DecodeReference.
  ZOLVA_RETURN_IF_ERROR(d.Validate());
  return d;
}

Result<Reference> DecodeReference(std::string_view text) {
  ZOLVA_ASSIGN_OR_RETURN(yaml::Node doc, oneDocument(text));
  Reference ref;
  const yaml::Node* root = doc.Content.empty() ? nullptr : &doc.Content.front();
  if (root != nullptr && root->IsMapping()) {
    Definition d;
    std::vector<std::string> definitionKeys;
    std::vector<yaml::Field> fields = definitionFields(&d, &definitionKeys);
    fields.push_back(yaml::StringField("name", &ref.Name));
    fields.push_back(yaml::StringField("uses", &ref.Uses));
    fields.push_back(yaml::StringMapField("with", &ref.With));
    ZOLVA_RETURN_IF_ERROR(yaml::DecodeMapping(root, doc, fields, {true, "servicedef.Reference"}));
    // Any definition key makes the reference inline. A mapping with only name, uses or with leaves
    // Inline empty.
    if (!definitionKeys.empty()) {
      d.Name = ref.Name;
      ref.Inline = std::move(d);
    }
  } else if (root != nullptr && root->IsScalar()) {
    if (root->Tag != "!!str") return NewError("service reference must be a string");
    ref.Uses = root->Value;
  } else {
    return NewError("service needs a name, uses reference or inline definition mapping");
  }
  // True when both forms are given or neither is: a mapping with only a name has empty Uses and no
  // Inline, so both sides are true and it is refused.
  if (ref.Uses.empty() == !ref.Inline.has_value())
    return NewError("service needs exactly one uses reference or inline definition");
  if (ref.Inline) {
    // An inline definition may leave out its version. This must come before Validate, which
    // accepts only 1.
    if (ref.Inline->Version == 0) ref.Inline->Version = 1;
    ZOLVA_RETURN_IF_ERROR(ref.Inline->Validate());
  }
  if (!ref.Uses.empty() && (ref.Uses == "." || ref.Uses == ".." || ref.Uses.find('/') != std::string::npos ||
                            ref.Uses.find('\\') != std::string::npos))
    return Errorf("invalid service reference {}: use a directory name, not a path", Quote(ref.Uses));
  if (!ref.Name.empty() && !ValidName(ref.Name)) return Errorf("invalid service name {}", Quote(ref.Name));
  return ref;
}

Result<std::string> ReadFile(files::TreeFS& fs, const std::string& path) {
  std::vector<std::string> parts = gotext::Split(path, "/");
  bool valid = !path.empty() && path[0] != '/';
  // Empty parts are refused too, which rules out "a//b" and a trailing slash.
  for (const std::string& p : parts) valid = valid && !p.empty() && p != "." && p != "..";
  if (!valid) return Errorf("invalid service path {}", Quote(path));
  std::string prefix;
  for (const std::string& p : parts) {
    // Checks every level, not just the last: for "a/b/c.yaml" it looks at "a", "a/b" and the file,
    // since a link in any directory could lead elsewhere.
    prefix = prefix.empty() ? p : prefix + "/" + p;
    ZOLVA_ASSIGN_OR_RETURN(files::TreeFS::EntryType type, fs.TypeOf(prefix));
    if (type == files::TreeFS::EntryType::kLink) return Errorf("service path {} contains a symlink", Quote(path));
  }
  ZOLVA_ASSIGN_OR_RETURN(files::TreeFS::File f, fs.ReadFile(path, kMaxDocumentBytes));
  // Compared here as well, so a longer result fails with the same text as in oneDocument, however
  // the file system treats the limit.
  if (f.Bytes.size() > kMaxDocumentBytes) return NewError(std::string(kTooLarge));
  return std::move(f.Bytes);
}

}  // namespace zolva::servicedef
