#include "libraries/nuget/xml_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

#include "base/decimal.h"
#include "base/gorune.h"
#include "base/gotext.h"

namespace zolva::nuget {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

void appendUTF8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// One entity or character reference (without "&" and ";"), appended to `out`.
bool decodeEntity(std::string_view ent, std::string& out) {
  if (ent == "amp") out += '&';
  else if (ent == "lt") out += '<';
  else if (ent == "gt") out += '>';
  else if (ent == "quot") out += '"';
  else if (ent == "apos") out += '\'';
  else if (ent.size() >= 2 && ent[0] == '#') {
    bool hex = ent[1] == 'x';
    std::string_view digits = ent.substr(hex ? 2 : 1);
    uint32_t r = 0;
    if (!hex) {
      std::optional<uint32_t> v = decimal::Parse(digits, uint32_t{0}, uint32_t{0x10FFFF}, decimal::Sign::kNone);
      if (!v) return false;
      r = *v;
    } else {
      // Hexadecimal digits only: from_chars takes no sign or prefix for an unsigned value.
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), r, 16);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return false;
    }
    if (!IsXMLChar(r)) return false;
    appendUTF8(out, r);
  } else {
    return false;
  }
  return true;
}

// Whether the document's bytes are UTF-8 and XML characters; the offset of
// the first bad one otherwise.
std::optional<size_t> badCharacter(std::string_view doc) {
  for (size_t i = 0; i < doc.size();) {
    unsigned char c = static_cast<unsigned char>(doc[i]);
    if (c >= 0x20 && c < 0x80) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (c != '\t' && c != '\n' && c != '\r') return i;
      ++i;
      continue;
    }
    gorune::Decoded d = gorune::DecodeRune(doc.substr(i));
    if (!d.valid || !IsXMLChar(d.rune)) return i;
    i += d.width;
  }
  return std::nullopt;
}

}  // namespace

bool IsXMLChar(uint32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

const std::string* XmlToken::Attr(std::string_view want) const {
  for (const XmlAttr& a : attrs)
    if (a.local == want) return &a.value;
  return nullptr;
}

Result<std::string> DecodeEntities(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos || !decodeEntity(raw.substr(amp + 1, semi - amp - 1), out))
      return NewError("invalid character entity " + std::string(raw.substr(amp, std::min<size_t>(16, raw.size() - amp))));
    i = semi + 1;
  }
  return out;
}

Error XmlReader::fail(std::string_view what) const {
  size_t line = 1 + static_cast<size_t>(std::count(doc_.begin(), doc_.begin() + std::min(pos_, doc_.size()), '\n'));
  return Errorf("XML syntax error on line {}: {}", line, what);
}

Result<bool> XmlReader::Next(XmlToken& t) {
  if (!checkedUTF8_) {
    checkedUTF8_ = true;
    if (auto bad = badCharacter(doc_)) {
      pos_ = *bad;
      return fail("invalid UTF-8 or illegal character");
    }
  }
  t.attrs.clear();
  t.selfClosing = false;
  t.prefixed = false;
  if (pendingEnd_) {
    pendingEnd_ = false;
    t.kind = XmlToken::End;
    t.name = pendingName_;
    size_t colon = t.name.find(':');
    t.prefixed = colon != std::string_view::npos;
    t.local = t.prefixed ? t.name.substr(colon + 1) : t.name;
    t.start = t.end = pos_;
    open_.pop_back();
    return true;
  }
  if (pos_ >= doc_.size()) {
    if (!open_.empty()) return fail("unexpected EOF");
    return false;
  }
  t.start = pos_;
  if (doc_[pos_] != '<') {
    ZOLVA_RETURN_IF_ERROR(text(t));
    return true;
  }
  if (pos_ + 1 >= doc_.size()) return fail("unexpected EOF");
  char c = doc_[pos_ + 1];
  if (c == '/') return endTag(t);
  if (c == '?' || c == '!') {
    ZOLVA_RETURN_IF_ERROR(skipMarkup(t));
    return true;
  }
  return startTag(t);
}

Status XmlReader::text(XmlToken& t) {
  size_t lt = doc_.find('<', pos_);
  if (lt == std::string_view::npos) lt = doc_.size();
  std::string_view raw = doc_.substr(pos_, lt - pos_);
  if (raw.find('&') != std::string_view::npos) {
    auto decoded = DecodeEntities(raw);
    if (!decoded.ok()) return fail(decoded.error().Message());
  }
  if (open_.empty() && raw.find_first_not_of(" \t\r\n") != std::string_view::npos) return fail("text outside the root element");
  pos_ = lt;
  t.kind = XmlToken::Other;
  t.end = pos_;
  return OkStatus();
}

Status XmlReader::skipMarkup(XmlToken& t) {
  std::string_view rest = doc_.substr(pos_);
  auto close = [&](std::string_view opener, std::string_view closer) -> Status {
    size_t at = rest.find(closer, opener.size());
    if (at == std::string_view::npos) return fail("unexpected EOF");
    pos_ += at + closer.size();
    return OkStatus();
  };
  t.kind = XmlToken::Other;
  if (gotext::HasPrefix(rest, "<?")) {
    size_t at = rest.find("?>");
    if (at == std::string_view::npos) return fail("unexpected EOF");
    std::string_view body = rest.substr(2, at - 2);
    if (gotext::HasPrefix(body, "xml") && (body.size() == 3 || isSpace(body[3]))) {
      if (pos_ != start_) return fail("xml declaration not at the start of the document");
      size_t enc = body.find("encoding");
      if (enc != std::string_view::npos) {
        size_t q = body.find_first_of("\"'", enc);
        if (q == std::string_view::npos) return fail("malformed xml declaration");
        size_t qe = body.find(body[q], q + 1);
        if (qe == std::string_view::npos) return fail("malformed xml declaration");
        std::string name = gotext::ToLower(body.substr(q + 1, qe - q - 1));
        if (name != "utf-8" && name != "utf8")
          return fail("xml: encoding \"" + std::string(body.substr(q + 1, qe - q - 1)) + "\" declared but only UTF-8 is read");
      }
    }
    pos_ += at + 2;
  } else if (gotext::HasPrefix(rest, "<!--")) {
    ZOLVA_RETURN_IF_ERROR(close("<!--", "-->"));
  } else if (gotext::HasPrefix(rest, "<![CDATA[")) {
    if (open_.empty()) return fail("CDATA outside the root element");
    ZOLVA_RETURN_IF_ERROR(close("<![CDATA[", "]]>"));
  } else if (gotext::HasPrefix(rest, "<!DOCTYPE")) {
    if (!open_.empty()) return fail("DOCTYPE inside an element");
    // Passed over whole, internal subset included; nothing is declared.
    int brackets = 0;
    char quote = 0;
    size_t i = 2;
    for (; i < rest.size(); ++i) {
      char c = rest[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        break;
      }
    }
    if (i >= rest.size()) return fail("unexpected EOF");
    pos_ += i + 1;
  } else {
    return fail("invalid markup");
  }
  t.end = pos_;
  return OkStatus();
}

Result<std::string_view> XmlReader::readName() {
  size_t begin = pos_;
  if (pos_ >= doc_.size() || !isNameStart(static_cast<unsigned char>(doc_[pos_]))) return fail("invalid XML name");
  while (pos_ < doc_.size() && isNameChar(static_cast<unsigned char>(doc_[pos_]))) ++pos_;
  return doc_.substr(begin, pos_ - begin);
}

Status XmlReader::readAttrs(XmlToken& t) {
  for (;;) {
    size_t before = pos_;
    while (pos_ < doc_.size() && isSpace(doc_[pos_])) ++pos_;
    if (pos_ >= doc_.size()) return fail("unexpected EOF");
    char c = doc_[pos_];
    if (c == '>' || c == '/') return OkStatus();
    if (pos_ == before) return fail("expected space before an attribute");
    ZOLVA_ASSIGN_OR_RETURN(std::string_view name, readName());
    while (pos_ < doc_.size() && isSpace(doc_[pos_])) ++pos_;
    if (pos_ >= doc_.size() || doc_[pos_] != '=') return fail("attribute name without = in element");
    ++pos_;
    while (pos_ < doc_.size() && isSpace(doc_[pos_])) ++pos_;
    if (pos_ >= doc_.size() || (doc_[pos_] != '"' && doc_[pos_] != '\'')) return fail("unquoted or missing attribute value in element");
    char quote = doc_[pos_++];
    size_t end = doc_.find(quote, pos_);
    if (end == std::string_view::npos) return fail("unexpected EOF");
    std::string_view raw = doc_.substr(pos_, end - pos_);
    if (raw.find('<') != std::string_view::npos) return fail("unescaped < inside quoted string");
    XmlAttr attr;
    size_t colon = name.find(':');
    attr.local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    if (raw.find('&') == std::string_view::npos) {
      attr.value.assign(raw);
    } else {
      auto decoded = DecodeEntities(raw);
      if (!decoded.ok()) return fail(decoded.error().Message());
      attr.value = std::move(*decoded);
    }
    t.attrs.push_back(std::move(attr));
    pos_ = end + 1;
  }
}

Result<bool> XmlReader::startTag(XmlToken& t) {
  ++pos_;
  ZOLVA_ASSIGN_OR_RETURN(std::string_view name, readName());
  ZOLVA_RETURN_IF_ERROR(readAttrs(t));
  if (doc_[pos_] == '/') {
    if (pos_ + 1 >= doc_.size() || doc_[pos_ + 1] != '>') return fail("expected /> in element");
    pos_ += 2;
    t.selfClosing = true;
  } else {
    ++pos_;
  }
  t.kind = XmlToken::Start;
  t.name = name;
  size_t colon = name.find(':');
  t.prefixed = colon != std::string_view::npos;
  t.local = t.prefixed ? name.substr(colon + 1) : name;
  t.end = pos_;
  open_.push_back(name);
  if (t.selfClosing) {
    pendingEnd_ = true;
    pendingName_ = name;
  }
  return true;
}

Result<bool> XmlReader::endTag(XmlToken& t) {
  pos_ += 2;
  ZOLVA_ASSIGN_OR_RETURN(std::string_view name, readName());
  while (pos_ < doc_.size() && isSpace(doc_[pos_])) ++pos_;
  if (pos_ >= doc_.size() || doc_[pos_] != '>') return fail("invalid characters between </" + std::string(name) + " and >");
  ++pos_;
  if (open_.empty()) return fail("unexpected end element </" + std::string(name) + ">");
  if (open_.back() != name)
    return fail("element <" + std::string(open_.back()) + "> closed by </" + std::string(name) + ">");
  open_.pop_back();
  t.kind = XmlToken::End;
  t.name = name;
  size_t colon = name.find(':');
  t.prefixed = colon != std::string_view::npos;
  t.local = t.prefixed ? name.substr(colon + 1) : name;
  t.end = pos_;
  return true;
}

}  // namespace zolva::nuget
