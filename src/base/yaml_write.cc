#include "base/yaml_write.h"

#include <yaml.h>

#include "base/gorune.h"
#include "base/gotext.h"

namespace zolva::yaml {
namespace {

// A character outside YAML's printable set: a control character (but tab
// and line breaks), DEL, a C1 control (but NEL), a surrogate, U+FFFE or
// U+FFFF.
bool unprintable(uint32_t r) {
  if (r == '\t' || r == '\n' || r == '\r' || r == 0x85) return false;
  return r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0) || (r >= 0xD800 && r <= 0xDFFF) || r == 0xFFFE ||
         r == 0xFFFF;
}

// A noncharacter (U+FDD0 to U+FDEF, and the last two code points of every
// plane): libyaml's emitter writes U+FFFD for one in a quoted or literal
// scalar.
bool noncharacter(uint32_t r) { return (r >= 0xFDD0 && r <= 0xFDEF) || (r & 0xFFFE) == 0xFFFE; }

// A character a plain scalar may hold: printable, and no line break,
// byte order mark or line or paragraph separator to any reader.
bool plainCharacter(uint32_t r) {
  if (r < 0x20 || unprintable(r) || r == 0x85) return false;
  return r != 0xFEFF && r != 0x2028 && r != 0x2029;
}

// A character YAML takes as an indicator where a plain scalar would start.
bool leadingIndicator(char c) { return std::string_view("-?:,[]{}#&*!|>'\"%@`~").find(c) != std::string_view::npos; }

void appendEscape(std::string& out, uint32_t r) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (r) {
    case 0x85: out += "\\N"; return;
    case 0x2028: out += "\\L"; return;
    case 0x2029: out += "\\P"; return;
    default: break;
  }
  int digits = r <= 0xFF ? 2 : r <= 0xFFFF ? 4 : 8;
  out += '\\';
  out += digits == 2 ? 'x' : digits == 4 ? 'u' : 'U';
  for (int d = digits - 1; d >= 0; --d) out += kHex[(r >> (4 * d)) & 0xF];
}

struct sink {
  std::string out;
  size_t max = 0;
  bool over = false;
};

int writeHandler(void* data, unsigned char* buffer, size_t size) {
  auto* s = static_cast<sink*>(data);
  if (s->max != 0 && s->out.size() + size > s->max) {
    s->over = true;
    return 0;
  }
  s->out.append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

std::string longTag(const std::string& tag) {
  if (gotext::HasPrefix(tag, "!!")) return "tag:yaml.org,2002:" + tag.substr(2);
  return tag;
}

yaml_scalar_style_t scalarStyle(Style s) {
  switch (s) {
    case Style::kPlain: return YAML_PLAIN_SCALAR_STYLE;
    case Style::kSingleQuoted: return YAML_SINGLE_QUOTED_SCALAR_STYLE;
    case Style::kDoubleQuoted: return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    case Style::kLiteral: return YAML_LITERAL_SCALAR_STYLE;
    case Style::kFolded: return YAML_FOLDED_SCALAR_STYLE;
    default: return YAML_ANY_SCALAR_STYLE;
  }
}

class writer {
 public:
  writer(yaml_emitter_t* e, const WriteOptions& opts) : e_(e), opts_(opts) {}

  // False once the emitter refused an event; the caller reads why.
  bool emit(yaml_event_t* ev) { return yaml_emitter_emit(e_, ev) != 0; }

  Status node(const Node& n, int depth) {
    if (depth > kMaxDepth) return Errorf("yaml: nesting deeper than {} levels", kMaxDepth);
    const Node* cur = &n;
    if (cur->Kind == NodeKind::kAlias && opts_.expand_aliases) {
      if (cur->Target == nullptr) return Errorf("yaml: unknown anchor {}", gotext::Quote(cur->Value));
      return node(*cur->Target, depth + 1);
    }
    yaml_event_t ev;
    std::string anchor = opts_.expand_aliases ? "" : cur->Anchor;
    auto* anchorPtr = anchor.empty() ? nullptr : reinterpret_cast<yaml_char_t*>(anchor.data());
    std::string tag = cur->ExplicitTag ? longTag(cur->Tag) : "";
    auto* tagPtr = tag.empty() ? nullptr : reinterpret_cast<yaml_char_t*>(tag.data());
    int implicit = cur->ExplicitTag ? 0 : 1;
    switch (cur->Kind) {
      case NodeKind::kDocument:
        for (const Node& child : cur->Content) ZOLVA_RETURN_IF_ERROR(node(child, depth + 1));
        return OkStatus();
      case NodeKind::kAlias: {
        std::string name = cur->Value;
        yaml_alias_event_initialize(&ev, reinterpret_cast<yaml_char_t*>(name.data()));
        return check(emit(&ev));
      }
      case NodeKind::kScalar: {
        std::string value = cur->Value;
        yaml_scalar_event_initialize(&ev, anchorPtr, tagPtr, reinterpret_cast<yaml_char_t*>(value.data()),
                                     static_cast<int>(value.size()), implicit, implicit, scalarStyle(cur->Style));
        return check(emit(&ev));
      }
      case NodeKind::kSequence:
        yaml_sequence_start_event_initialize(
            &ev, anchorPtr, tagPtr, implicit,
            cur->Style == Style::kFlow ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE);
        ZOLVA_RETURN_IF_ERROR(check(emit(&ev)));
        for (const Node& child : cur->Content) ZOLVA_RETURN_IF_ERROR(node(child, depth + 1));
        yaml_sequence_end_event_initialize(&ev);
        return check(emit(&ev));
      case NodeKind::kMapping:
        yaml_mapping_start_event_initialize(
            &ev, anchorPtr, tagPtr, implicit,
            cur->Style == Style::kFlow ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE);
        ZOLVA_RETURN_IF_ERROR(check(emit(&ev)));
        for (const Node& child : cur->Content) ZOLVA_RETURN_IF_ERROR(node(child, depth + 1));
        yaml_mapping_end_event_initialize(&ev);
        return check(emit(&ev));
    }
    return OkStatus();
  }

  Status check(bool ok) {
    if (ok) return OkStatus();
    failed_ = true;
    return Errorf("yaml: {}", e_->problem != nullptr ? e_->problem : "write failed");
  }
  bool failed() const { return failed_; }

 private:
  yaml_emitter_t* e_;
  const WriteOptions& opts_;
  bool failed_ = false;
};

}  // namespace

bool ReadsBackPlain(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.back() == ':' || leadingIndicator(s.front()))
    return false;
  for (std::string_view rest = s; !rest.empty();) {
    gorune::Decoded d = gorune::DecodeRune(rest);
    if (!d.valid || !plainCharacter(d.rune)) return false;
    rest.remove_prefix(d.width);
  }
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  if (s.substr(0, 3) == "---" || s.substr(0, 3) == "...") return false;
  std::string tag = PlainScalarTag(s);
  return tag != "!!null" && tag != "!!merge";
}

bool SingleQuotable(std::string_view s) {
  for (std::string_view rest = s; !rest.empty();) {
    gorune::Decoded d = gorune::DecodeRune(rest);
    if (!d.valid || !plainCharacter(d.rune) || noncharacter(d.rune)) return false;
    rest.remove_prefix(d.width);
  }
  return true;
}

std::string DoubleQuotedText(std::string_view text) {
  std::string out = "\"";
  for (std::string_view rest = text; !rest.empty();) {
    gorune::Decoded d = gorune::DecodeRune(rest);
    uint32_t r = d.valid ? d.rune : 0xFFFD;
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (r < 0x20 || (r >= 0x7F && r <= 0xA0) || r == 0xFEFF || r == 0x2028 || r == 0x2029 || unprintable(r) ||
            noncharacter(r))
          appendEscape(out, r);
        else
          out += d.valid ? rest.substr(0, d.width) : std::string_view("\xEF\xBF\xBD");
    }
    rest.remove_prefix(d.width);
  }
  return out + '"';
}

std::string WriteTooLarge::Message() const { return fmt::format("yaml: the text passes {} bytes", limit_); }

Result<std::string> Write(const Node& root, const WriteOptions& opts) {
  yaml_emitter_t e;
  if (yaml_emitter_initialize(&e) == 0) return NewError("yaml: cannot start the emitter");
  sink s;
  s.max = opts.max_bytes;
  yaml_emitter_set_output(&e, writeHandler, &s);
  yaml_emitter_set_indent(&e, 2);
  yaml_emitter_set_width(&e, -1);
  yaml_emitter_set_unicode(&e, 1);
  writer w(&e, opts);
  Status st = [&]() -> Status {
    yaml_event_t ev;
    yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
    ZOLVA_RETURN_IF_ERROR(w.check(w.emit(&ev)));
    yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
    ZOLVA_RETURN_IF_ERROR(w.check(w.emit(&ev)));
    ZOLVA_RETURN_IF_ERROR(w.node(root, 0));
    yaml_document_end_event_initialize(&ev, 1);
    ZOLVA_RETURN_IF_ERROR(w.check(w.emit(&ev)));
    yaml_stream_end_event_initialize(&ev);
    ZOLVA_RETURN_IF_ERROR(w.check(w.emit(&ev)));
    return w.check(yaml_emitter_flush(&e) != 0);
  }();
  yaml_emitter_delete(&e);
  if (s.over) return Error(std::make_shared<WriteTooLarge>(opts.max_bytes));
  if (!st.ok()) return st.error();
  return std::move(s.out);
}

}  // namespace zolva::yaml
