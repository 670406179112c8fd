// A streaming reader of XML that reports byte offsets, for editing NuGet
// configs in place. UTF-8 only (a byte-order mark in front is passed over,
// so an edit by offsets keeps it), the predefined entities and character
// references only; a document type declaration is passed over, never
// expanded. No recursion: the open elements are a stack of names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/gorune.h"
#include "base/result.h"

namespace zolva::nuget {

struct XmlAttr {
  std::string_view local;  // the name without its prefix
  std::string value;       // entities decoded
};

struct XmlToken {
  enum Kind { Start, End, Other };
  Kind kind = Other;
  std::string_view name;   // qualified name of a Start or End
  std::string_view local;  // its local part
  bool prefixed = false;
  bool selfClosing = false;  // a Start written "<x/>"; its End follows at `end`
  size_t start = 0, end = 0;  // the token's bytes; a self-closed End is empty
  std::vector<XmlAttr> attrs;

  // The value of the attribute whose local name is `local`, or null.
  const std::string* Attr(std::string_view local) const;
};


class XmlReader {
 public:
  explicit XmlReader(std::string_view doc) : doc_(doc), start_(gorune::ByteOrderMarkLength(doc)), pos_(start_) {}
  // The next token into `t`; false at a well-formed end of the document.
  Result<bool> Next(XmlToken& t);
  // Elements open after the last token.
  size_t Depth() const { return open_.size(); }

 private:
  Error fail(std::string_view what) const;
  Result<bool> startTag(XmlToken& t);
  Result<bool> endTag(XmlToken& t);
  Status skipMarkup(XmlToken& t);
  Status text(XmlToken& t);
  Result<std::string_view> readName();
  Status readAttrs(XmlToken& t);

  std::string_view doc_;
  size_t start_;  // past the byte-order mark
  size_t pos_;
  bool checkedUTF8_ = false;
  bool pendingEnd_ = false;
  std::string_view pendingName_;
  std::vector<std::string_view> open_;
};

// Whether `r` is in XML's character range.
bool IsXMLChar(uint32_t r);

// Decodes the predefined entities and character references of `raw`.
Result<std::string> DecodeEntities(std::string_view raw);

}  // namespace zolva::nuget
