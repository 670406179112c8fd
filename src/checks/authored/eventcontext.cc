/*
 * Resolves `${{ context.<field> }}` bindings against the protobuf descriptor of the Context
 * message, so a path is judged by the schema and not by the data of a run. A text value goes
 * through Parse, which extracts the path and has fields() walk it message by message. A binding
 * already in message form enters at ValidateBinding, which uses the same walk and then tests its
 * match entries. Path and match-type failures build on shared error values, whose text opens the
 * message.
 */
#include "checks/authored/eventcontext.h"

#include <re2/re2.h>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>

#include "base/gotext.h"
#include "sandbox/runtime/workflowrun/v1/workflowrun.pb.h"

namespace zolva::eventcontext {

namespace pb = google::protobuf;

namespace {

constexpr std::string_view kPrefix = "context.";

const RE2& bindingForm() {
  // Anchored at both ends, with no space or brace allowed in the path: `${{ context.a }}` yields
  // `context.a`, while `x ${{ context.a }}` fails. The object is never destroyed, so it stays
  // usable during exit.
  static const RE2* re = new RE2(R"(^\$\{\{\s*([^\s{}]+)\s*\}\}$)");
  return *re;
}

bool capture(std::string_view value, std::string& path) {
  return RE2::FullMatch(re2::StringPiece(value.data(), value.size()), bindingForm(), &path);
}

Error unknownField(std::string_view path, const std::string& why) {
  return WrapText(ErrUnknownField(),
                  fmt::format("{} {}: {}", ErrUnknownField().Message(), gotext::Quote(path), why));
}

}  // namespace

const Error& ErrWholeValue() {
  static const Error* e = new Error(NewError(
      "a context binding must be the whole value, `${{ context.<field> }}`: nothing interpolates, so compose "
      "values in the step"));
  return *e;
}

const Error& ErrUnknownField() {
  static const Error* e = new Error(NewError("unknown context field"));
  return *e;
}

const Error& ErrMatchNotList() {
  static const Error* e = new Error(NewError("match applies only to a list field"));
  return *e;
}

// Tests the form only and does not look the field up, so true does not mean that the field exists.
bool Shaped(std::string_view value) {
  std::string path;
  return capture(value, path) && gotext::HasPrefix(path, kPrefix);
}

Result<Parsed> Parse(std::string_view value) {
  // Text without `${{` is a plain value, answered with an empty Parsed. Once the marker appears
  // anywhere, the whole value has to be a binding.
  if (value.find("${{") == std::string_view::npos) return Parsed{};
  std::string path;
  if (!capture(value, path)) return ErrWholeValue();
  ZOLVA_RETURN_IF_ERROR(fields(path));
  return Parsed{path, true};
}

Result<std::vector<const pb::FieldDescriptor*>> fields(std::string_view path) {
  if (!gotext::HasPrefix(path, kPrefix)) {
    return unknownField(path, "a binding path starts with " + gotext::Quote(kPrefix));
  }
  std::vector<std::string> segments = gotext::Split(path.substr(kPrefix.size()), ".");
  const pb::Descriptor* current = zolvane::sandbox::runtime::workflowrun::v1::Context::descriptor();
  std::vector<const pb::FieldDescriptor*> out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (!current) {
      std::vector<std::string> before(segments.begin(), segments.begin() + static_cast<long>(i));
      return unknownField(path, gotext::Join(before, ".") + " is not a message");
    }
    const pb::FieldDescriptor* f = current->FindFieldByName(segments[i]);
    if (!f) {
      return unknownField(path, fmt::format("{} has no field {}", current->name(), gotext::Quote(segments[i])));
    }
    out.push_back(f);
    // Only a single message can be walked into. After a scalar, list or map this is null and a
    // further segment fails: `context.a.b` with a scalar `a` gives `a is not a message`.
    current = (f->message_type() && !f->is_repeated()) ? f->message_type() : nullptr;
  }
  const pb::FieldDescriptor* last = out.back();
  if (last->is_map() || last->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
    return unknownField(path, last->name() + " is a message, not a scalar or list of scalars");
  }
  return out;
}

std::string describe(const pb::FieldDescriptor& field) {
  std::string kind = field.type_name();  // "string", "int64", "enum", "message" ...
  if (field.is_repeated()) return "a list of " + kind;
  bool vowel = !kind.empty() && std::string_view("aeiou").find(kind[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + kind;
}

Status ValidateBinding(const zolvane::sandbox::runtime::workflow::v1::Binding& binding) {
  ZOLVA_ASSIGN_OR_RETURN(auto path, fields(binding.path()));
  if (binding.matches_size() > 0) {
    const pb::FieldDescriptor* last = path.back();
    // Lists of other types, bytes and enums included, are refused as well.
    if (!last->is_repeated() || last->type() != pb::FieldDescriptor::TYPE_STRING) {
      return WrapText(ErrMatchNotList(),
                      fmt::format("{}; {} is {}", ErrMatchNotList().Message(), binding.path(), describe(*last)));
    }
  }
  for (const std::string& entry : binding.matches()) {
    if (Status s = ValidateMatchEntry(entry); !s.ok()) {
      return WrapText(s.error(), fmt::format("match entry {}: {}", gotext::Quote(entry), s.error().Message()));
    }
  }
  return OkStatus();
}

Status ValidateMatchEntry(std::string_view entry) {
  if (entry.empty()) return NewError("an entry must not be empty");
  if (entry == "*") return NewError("an entry of only * keeps every item; leave out match to pass the whole field");
  size_t star = entry.find('*');
  // The first star must be the last character: `ab*` passes, `a*b` and `a**` do not.
  if (star != std::string_view::npos && star != entry.size() - 1) {
    return NewError("* may appear only at the end of an entry");
  }
  if (entry.find_first_of("?[") != std::string_view::npos) {
    return NewError("? and [ are not match patterns; an entry matches an item exactly, or by prefix when it ends in *");
  }
  return OkStatus();
}

}  // namespace zolva::eventcontext
