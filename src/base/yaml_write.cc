#include "base/yaml_write.h"

#include <algorithm>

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

// A character some reader's number, timestamp, null, merge or value key may
// hold where it holds no radix prefix and starts with no '.': digits,
// signs, '.', '_', ':', blanks, '=', '<' and '~', an exponent's 'e' and a
// timestamp's 't' and 'z'.
bool typedScalarCharacter(char c) {
  return (c >= '0' && c <= '9') || std::string_view("+-._: \t=<~eEtTzZ").find(c) != std::string_view::npos;
}

bool hexDigitOrUnderscore(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '_';
}

// A null or boolean word of YAML 1.2 or 1.1, in any case: YAML 1.1 readers
// take "Yes" or "OFF", and no string is lost by quoting "yEs" too.
bool typedWord(std::string_view s) {
  if (s.size() > 5) return false;
  std::string lower = gotext::ToLower(s);
  for (std::string_view w : {"null", "true", "false", "yes", "no", "on", "off", "y", "n"})
    if (lower == w) return true;
  return false;
}

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a text holds a character that reads back as itself, in every
// style and to every reader, only when written as an escape: one plain text
// may not hold (a line feed aside, which each style writes as a line break
// the readers agree on), a noncharacter, or a byte that is not UTF-8.
bool needsEscapes(std::string_view s) {
  for (std::string_view rest = s; !rest.empty();) {
    gorune::Decoded d = gorune::DecodeRune(rest);
    if (!d.valid) return true;
    if (d.rune != '\n' && (!plainCharacter(d.rune) || noncharacter(d.rune))) return true;
    rest.remove_prefix(d.width);
  }
  return false;
}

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

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

std::string longTag(const std::string& tag) {
  if (gotext::HasPrefix(tag, "!!")) return std::string(kCoreTagPrefix) + tag.substr(2);
  return tag;
}

// The bytes libyaml's emitter counts for a tag: "!!" and the rest for a
// core tag, the tag as it stands otherwise.
size_t emittedTagLength(std::string_view tag) {
  if (tag.size() > kCoreTagPrefix.size() && tag.starts_with(kCoreTagPrefix))
    return tag.size() - kCoreTagPrefix.size() + 2;
  return tag.size();
}

// The part of a tag libyaml's emitter writes after a handle ("!!" for a
// core tag, "!" for a local one); empty for a tag it writes verbatim.
std::string_view shorthandSuffix(std::string_view tag) {
  for (std::string_view prefix : {kCoreTagPrefix, std::string_view("!")})
    if (tag.size() > prefix.size() && tag.starts_with(prefix)) return tag.substr(prefix.size());
  return {};
}

// A character libyaml's emitter takes for a line break: LF, CR, NEL, LS, PS.
bool holdsLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos || s.find("\xC2\x85") != std::string_view::npos ||
         s.find("\xE2\x80\xA8") != std::string_view::npos || s.find("\xE2\x80\xA9") != std::string_view::npos;
}

bool onlyLineFeeds(std::string_view s) { return !s.empty() && s.find_first_not_of('\n') == std::string_view::npos; }

bool blockStyle(yaml_scalar_style_t s) { return s == YAML_LITERAL_SCALAR_STYLE || s == YAML_FOLDED_SCALAR_STYLE; }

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

// Where a node stands: inside a flow collection, as a mapping's key, as
// the document's root, or within a key libyaml writes after a '?'.
struct place {
  bool flow = false, key = false, root = false, inExplicitKey = false;
};

// libyaml's emitter limits the key it writes without a '?' to this many
// bytes of anchor, tag and text.
constexpr size_t kSimpleKeyBytes = 128;

class writer {
 public:
  writer(yaml_emitter_t* e, const WriteOptions& opts) : e_(e), opts_(opts) {}

  // False once the emitter refused an event; the caller reads why.
  bool emit(yaml_event_t* ev) { return yaml_emitter_emit(e_, ev) != 0; }

  Status node(const Node& n, int depth, place at = {}) {
    if (depth > kMaxDepth) return Errorf("yaml: nesting deeper than {} levels", kMaxDepth);
    const Node* cur = &n;
    if (cur->Kind == NodeKind::kAlias && opts_.expand_aliases) {
      if (cur->Target == nullptr) return Errorf("yaml: unknown anchor {}", gotext::Quote(cur->Value));
      return node(*cur->Target, depth + 1, at);
    }
    yaml_event_t ev;
    std::string anchor = opts_.expand_aliases ? "" : cur->Anchor.str();
    auto* anchorPtr = anchor.empty() ? nullptr : reinterpret_cast<yaml_char_t*>(anchor.data());
    std::string tag = cur->ExplicitTag ? longTag(cur->Tag) : "";
    // libyaml takes a tag as a C string, which would end at the NUL.
    if (tag.find('\0') != std::string::npos)
      return Errorf("yaml: the tag {} cannot be written: it holds a NUL byte", gotext::Quote(cur->Tag));
    // It writes a ',' or ']' after a handle as it stands, where a reader
    // ends the tag (an escape in the text read may stand for one).
    if (shorthandSuffix(tag).find_first_of(",]") != std::string_view::npos)
      return Errorf("yaml: the tag {} cannot be written: it holds a ',' or ']', which ends a tag",
                    gotext::Quote(cur->Tag));
    auto* tagPtr = tag.empty() ? nullptr : reinterpret_cast<yaml_char_t*>(tag.data());
    int implicit = cur->ExplicitTag ? 0 : 1;
    switch (cur->Kind) {
      case NodeKind::kDocument:
        for (const Node& child : cur->Content) ZOLVA_RETURN_IF_ERROR(node(child, depth + 1, at));
        return OkStatus();
      case NodeKind::kAlias: {
        std::string name = cur->Value;
        if (yaml_alias_event_initialize(&ev, reinterpret_cast<yaml_char_t*>(name.data())) == 0)
          return NewError("yaml: cannot write an alias");
        return check(emit(&ev));
      }
      case NodeKind::kScalar: {
        std::string value = text(*cur, at);
        if (!gorune::ValidString(value)) return NewError("yaml: a text that is not UTF-8 cannot be written");
        // libyaml writes a line or paragraph separator as it stands, which a
        // YAML 1.1 reader takes for a line break and a 1.2 reader does not;
        // in double quotes it writes it, and every other such character, as
        // an escape.
        yaml_scalar_style_t style = needsEscapes(value) ? YAML_DOUBLE_QUOTED_SCALAR_STYLE : scalarStyle(cur->Style);
        // After a root block scalar of line breaks alone libyaml writes a
        // "...", which libfyaml then refuses: its indentation indicator finds
        // no line of text. Such a text is written double-quoted.
        if (at.root && blockStyle(style) && onlyLineFeeds(value)) style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
        if (yaml_scalar_event_initialize(&ev, anchorPtr, tagPtr, reinterpret_cast<yaml_char_t*>(value.data()),
                                         static_cast<int>(value.size()), implicit, implicit, style) == 0)
          return NewError("yaml: cannot write a scalar");
        return check(emit(&ev));
      }
      case NodeKind::kSequence: {
        bool flow = cur->Style == Style::kFlow;
        if (yaml_sequence_start_event_initialize(&ev, anchorPtr, tagPtr, implicit,
                                                 flow ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE) == 0)
          return NewError("yaml: cannot write a sequence");
        ZOLVA_RETURN_IF_ERROR(check(emit(&ev)));
        for (const Node& child : cur->Content)
          ZOLVA_RETURN_IF_ERROR(node(child, depth + 1, {.flow = at.flow || flow, .inExplicitKey = at.inExplicitKey}));
        yaml_sequence_end_event_initialize(&ev);
        return check(emit(&ev));
      }
      case NodeKind::kMapping: {
        // libfyaml keeps one key after a '?' pending at a time: within such a
        // key, a mapping's own key after a '?' would take the outer key's ':'
        // for its own. In flow, the mapping's keys leave the outer one pending.
        bool flow = cur->Style == Style::kFlow || (at.inExplicitKey && !at.flow && holdsExplicitKey(*cur));
        if (yaml_mapping_start_event_initialize(&ev, anchorPtr, tagPtr, implicit,
                                                flow ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE) == 0)
          return NewError("yaml: cannot write a mapping");
        ZOLVA_RETURN_IF_ERROR(check(emit(&ev)));
        for (size_t i = 0; i < cur->Content.size(); ++i) {
          const Node& child = cur->Content[i];
          bool key = i % 2 == 0;
          bool inFlow = at.flow || flow;
          bool explicitHere = key && !inFlow && explicitKey(child);
          ZOLVA_RETURN_IF_ERROR(node(
              child, depth + 1, {.flow = inFlow, .key = key, .inExplicitKey = at.inExplicitKey || explicitHere}));
        }
        yaml_mapping_end_event_initialize(&ev);
        return check(emit(&ev));
      }
    }
    return OkStatus();
  }

  // A scalar's text as written. libyaml quotes an empty plain scalar in a
  // flow collection or a key, which reads back as an empty text: a null
  // there is spelled out.
  static std::string text(const Node& n, place at) {
    if (n.Value.empty() && !n.ExplicitTag && n.Tag == "!!null" && (at.flow || at.key)) return "null";
    return n.Value;
  }

  // Whether libyaml writes this key of a block mapping after a '?': a
  // collection that is not empty, a text holding a line break, or one
  // whose anchor, tag and text pass its bound on a key written without.
  bool explicitKey(const Node& key) const {
    const Node* n = &key;
    if (n->Kind == NodeKind::kAlias && opts_.expand_aliases) n = n->Target;
    if (n == nullptr) return false;
    if (n->Kind == NodeKind::kAlias) return n->Value.size() > kSimpleKeyBytes;
    size_t bytes = opts_.expand_aliases ? 0 : n->Anchor.size();
    if (n->ExplicitTag) bytes += emittedTagLength(longTag(n->Tag));
    if (n->Kind == NodeKind::kScalar) {
      std::string written = text(*n, {.key = true});
      if (holdsLineBreak(written)) return true;
      bytes += written.size();
    } else if (!n->Content.empty()) {
      return true;
    }
    return bytes > kSimpleKeyBytes;
  }

  bool holdsExplicitKey(const Node& mapping) const {
    for (size_t i = 0; i < mapping.Content.size(); i += 2)
      if (explicitKey(mapping.Content[i])) return true;
    return false;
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

bool AnotherTypeToSomeReader(std::string_view s) {
  if (PlainScalarTag(s) != "!!str" || typedWord(s)) return true;
  // A typed scalar is one of the words or starts with a digit, a sign,
  // '.', '=', '<' or '~'.
  if (asciiLetter(s.front())) return false;
  std::string_view unsigned_ = s.front() == '+' || s.front() == '-' ? s.substr(1) : s;
  // After a radix prefix (0x, 0o, 0b in either case), any hexadecimal digit.
  if (unsigned_.size() >= 2 && unsigned_[0] == '0' && std::string_view("xXoObB").find(unsigned_[1]) != std::string_view::npos)
    return std::all_of(unsigned_.begin() + 2, unsigned_.end(), hexDigitOrUnderscore);
  // After a leading '.', the letters of .inf and .nan too.
  const bool dotted = !unsigned_.empty() && unsigned_.front() == '.';
  return std::all_of(s.begin(), s.end(), [&](char c) {
    return typedScalarCharacter(c) || (dotted && std::string_view("infaINFA").find(c) != std::string_view::npos);
  });
}

bool PlainToEveryReader(std::string_view s) { return ReadsBackPlain(s) && !AnotherTypeToSomeReader(s); }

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
    ZOLVA_RETURN_IF_ERROR(w.node(root, 0, {.root = true}));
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
