/*
 * Plans string assignments in a JSON document and writes them out in a single splice. Each set()
 * walks the path through the text as read and records either a replacement of an existing value or
 * a tree of new members for the deepest object that exists; bytes() then lays those out and
 * applies them together. All offsets refer to asRead_, which is const, so cached spans and indices
 * stay valid however many sets are made. A set() sees earlier sets through assigned_ and
 * inserted_, not through the text.
 */
#include "libraries/jsremediate/manifest_editor.h"

#include "base/gotext.h"
#include "libraries/jsremediate/errors.h"

namespace zolva::jsremediate {

namespace {

bool decimalSegment(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Escaping keeps the joined text unambiguous as a map key: {"a.b"} gives a\.b while {"a", "b"}
// gives a.b.
std::string joinedPath(const std::vector<std::string>& segments) {
  std::string path;
  for (size_t i = 0; i < segments.size(); ++i) path.append(i ? "." : "").append(escapeJSONPathSegment(segments[i]));
  return path;
}

// The spaces and tabs that open the line holding `pos`.
std::string lineIndent(std::string_view data, size_t pos) {
  // The search starts before `pos`, so a line feed at `pos` itself does not count as the start of
  // its line. With no earlier line feed the line starts at 0.
  size_t start = data.rfind('\n', pos == 0 ? 0 : pos - 1);
  start = start == std::string_view::npos || pos == 0 ? 0 : start + 1;
  size_t end = start;
  while (end < data.size() && (data[end] == ' ' || data[end] == '\t')) ++end;
  return std::string(data.substr(start, end - start));
}

// The leading blanks of the first line whose first other character is a
// double quote: the file's indentation step.
std::string indentationUnit(std::string_view data) {
  // For a file whose second line is four blanks and "name", this gives four blanks. A quote in the
  // first column gives an empty unit, which bytes() replaces with two blanks.
  for (size_t start = 0; start < data.size();) {
    size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    size_t i = start;
    while (i < end && (data[i] == ' ' || data[i] == '\t')) ++i;
    if (i < end && data[i] == '"') return std::string(data.substr(start, i - start));
    start = end + 1;
  }
  return {};
}

// The offsets mean something only when `empty` is false.
struct objectLayout {
  bool empty = true;
  size_t firstName = 0;  // offset of the first member's name
  size_t lastEnd = 0;    // just past the last member's value
  bool multiLine = false;
};

Result<objectLayout> layoutOf(std::string_view data, jsonedit::Span object) {
  objectLayout out;
  out.multiLine = data.substr(object.start, object.end - object.start).find('\n') != std::string_view::npos;
  size_t pos = jsonedit::skipJSONWhitespaceAndCommas(data, object.start + 1);
  // The span's end is exclusive, so object.end - 1 is the closing brace. Names and values are
  // skipped whole, so braces or quotes inside them cannot end the walk early.
  while (pos < object.end - 1 && data[pos] == '"') {
    if (out.empty) out.firstName = pos;
    out.empty = false;
    ZOLVA_ASSIGN_OR_RETURN(jsonedit::StringRead name, jsonedit::readJSONString(data, pos));
    pos = jsonedit::skipJSONWhitespace(data, name.end);
    if (pos >= data.size() || data[pos] != ':') return NewError("malformed object member");
    pos = jsonedit::skipJSONWhitespace(data, pos + 1);
    ZOLVA_ASSIGN_OR_RETURN(size_t valueEnd, jsonedit::jsonValueEnd(data, pos));
    out.lastEnd = valueEnd;
    pos = jsonedit::skipJSONWhitespaceAndCommas(data, valueEnd);
  }
  return out;
}

}  // namespace

std::string escapeJSONPathSegment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size() + 4);
  for (char c : segment) {
    if (c == '\\' || c == '.' || c == '|' || c == '#' || c == '@' || c == '*' || c == '?') out.push_back('\\');
    out.push_back(c);
  }
  return decimalSegment(segment) ? ":" + out : out;
}

jsonEditor::jsonEditor(std::string asRead) : asRead_(std::move(asRead)) {}

Result<jsonedit::Span> jsonEditor::root() {
  if (!root_) {
    ZOLVA_ASSIGN_OR_RETURN(jsonedit::Span span, jsonedit::jsonRootObject(asRead_));
    root_ = span;
  }
  return *root_;
}

Result<std::optional<jsonedit::Span>> jsonEditor::member(jsonedit::Span object, const std::string& name) {
  // One index per object, keyed by its start offset, so repeated sets below the same parent do not
  // scan it again.
  auto& index = indices_[object.start];
  if (!index) index = std::make_unique<jsonedit::ObjectIndex>(asRead_, object);
  return index->Find(name);
}

Status jsonEditor::set(const std::vector<std::string>& segments, const std::string& value) {
  const std::string path = joinedPath(segments);
  if (auto it = assigned_.find(path); it != assigned_.end()) {
    // Setting the same path to the same value twice is harmless; only a different value is a
    // conflict.
    if (it->second == value) return OkStatus();
    return ruleConflict("{} has targets {} and {}", path, it->second, value);
  }
  // Run as a lambda so that every early error return passes through the one Wrapf below, which
  // adds the path.
  auto edit = [&]() -> Status {
    ZOLVA_ASSIGN_OR_RETURN(jsonedit::Span object, root());
    for (size_t i = 0; i < segments.size(); ++i) {
      ZOLVA_ASSIGN_OR_RETURN(std::optional<jsonedit::Span> found, member(object, segments[i]));
      // Everything from segment i on is missing, so the rest of the path becomes new members of
      // the deepest object found.
      if (!found) return insert(object, segments, i, value, path);
      if (i + 1 == segments.size()) {
        // A value that already reads as the target keeps its bytes.
        if (asRead_[found->start] == '"') {
          // Compares the decoded text, so a value spelled with escapes also counts as already set.
          auto current = jsonedit::readJSONString(asRead_, found->start);
          if (current.ok() && current->text == value && current->end == found->end) return OkStatus();
        }
        replaced_[found->start] = {found->end, jsonedit::encodeJSONString(value)};
        return OkStatus();
      }
      if (asRead_[found->start] != '{') return Errorf("member {} is not an object", gotext::Quote(segments[i]));
      object = *found;
    }
    return NewError("empty path");
  }();
  if (!edit.ok()) return Wrapf(edit.error(), "edit package.json path {}", path);
  // Recorded even when no bytes change, so that a later set of another value still conflicts. A
  // failed edit is not recorded.
  assigned_[path] = value;
  return OkStatus();
}

Status jsonEditor::insert(jsonedit::Span object, const std::vector<std::string>& segments, size_t from,
                          const std::string& value, const std::string& path) {
  // Additions to one object share one entry. If "overrides" is missing, setting overrides.a and
  // then overrides.b gives the root one new member "overrides" with two children.
  objectEdit& edit = inserted_[object.start];
  edit.span = object;
  std::vector<newMember>* members = &edit.members;
  for (size_t i = from; i < segments.size(); ++i) {
    const bool leaf = i + 1 == segments.size();
    newMember* found = nullptr;
    for (newMember& m : *members)
      if (m.name == segments[i]) found = &m;
    if (found == nullptr) {
      members->push_back(newMember{segments[i], leaf ? value : std::string(), {}, !leaf});
      found = &members->back();
    } else if (leaf || !found->object) {
      // A planned string cannot also become a parent, nor a planned object a string: after x is
      // added as a string, setting x.y fails here.
      return Errorf("member {} of {} is already planned", gotext::Quote(segments[i]), path);
    }
    members = &found->children;
  }
  return OkStatus();
}

namespace {

// One added member; `indent` is its own line's indentation. Without `eol`
// it stays on one line, with blanks after colons and commas when `spaced`.
std::string renderMember(const auto& m, const std::string& indent, const std::string& unit, const std::string& eol,
                         bool spaced = true) {
  const bool oneLine = eol.empty();
  std::string out = jsonedit::encodeJSONString(m.name) + (spaced ? ": " : ":");
  if (!m.object) return out + jsonedit::encodeJSONString(m.value);
  out += "{";
  const std::string inner = indent + unit;
  for (size_t i = 0; i < m.children.size(); ++i) {
    out += i ? (oneLine && spaced ? ", " : ",") : "";
    out += oneLine ? "" : eol + inner;
    out += renderMember(m.children[i], inner, unit, eol, spaced);
  }
  return out + (oneLine ? "" : eol + indent) + "}";
}

}  // namespace

Status jsonEditor::planInsertions(jsonedit::Splicer& splicer, const objectEdit& edit, bool oneLine,
                                  const std::string& eol, const std::string& unit) const {
  ZOLVA_ASSIGN_OR_RETURN(objectLayout layout, layoutOf(asRead_, edit.span));
  std::string text;
  // New text goes after the last value with a leading comma, or right after the opening brace when
  // the object is empty, where the first member takes no comma.
  if (oneLine || (!layout.empty && !layout.multiLine)) {
    // Compact in a one-line file; in a pretty file an object kept on one
    // line stays on one line.
    const std::string sep = oneLine ? "," : ", ";
    for (size_t i = 0; i < edit.members.size(); ++i) {
      if (i || !layout.empty) text += sep;
      text += renderMember(edit.members[i], "", "", "", !oneLine);
    }
    return splicer.Insert(layout.empty ? edit.span.start + 1 : layout.lastEnd, text);
  }
  std::string indent;
  if (!layout.empty) {
    indent = lineIndent(asRead_, layout.firstName);
    const size_t lineStart = asRead_.rfind('\n', layout.firstName) + 1;
    // Something other than blanks precedes the first name on its line, as in {"a": 1, followed by
    // more lines. That line's indentation belongs to the object, so members go one unit deeper.
    if (lineStart + indent.size() != layout.firstName) indent = lineIndent(asRead_, edit.span.start) + unit;
  } else {
    indent = lineIndent(asRead_, edit.span.start) + unit;
  }
  for (size_t i = 0; i < edit.members.size(); ++i) {
    if (i || !layout.empty) text += ",";
    text += eol + indent + renderMember(edit.members[i], indent, unit, eol);
  }
  // The text goes before the existing line break and closing brace, which stay as they are.
  if (!layout.empty) return splicer.Insert(layout.lastEnd, text);
  // An empty object is opened up: its inner blanks are replaced by the members, and the closing
  // brace gets its own line at the indentation of the line that opens the object.
  text += eol + lineIndent(asRead_, edit.span.start);
  const size_t open = edit.span.start + 1, close = edit.span.end - 1;
  return open == close ? splicer.Insert(open, text) : splicer.Replace(open, close, text);
}

Result<std::string> jsonEditor::bytes() const {
  // With nothing planned, the result is the input byte for byte.
  if (replaced_.empty() && inserted_.empty()) return asRead_;
  // Trimmed first, so {"a":1} with a final line feed still counts as a one-line file.
  const bool oneLine = gotext::TrimSpace(asRead_).find('\n') == std::string::npos;
  const std::string eol = asRead_.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string unit = indentationUnit(asRead_);
  if (unit.empty()) unit = "  ";
  jsonedit::Splicer splicer(asRead_);
  for (const auto& [start, piece] : replaced_) ZOLVA_RETURN_IF_ERROR(splicer.Replace(start, piece.first, piece.second));
  for (const auto& [start, edit] : inserted_) ZOLVA_RETURN_IF_ERROR(planInsertions(splicer, edit, oneLine, eol, unit));
  return splicer.Apply();
}

}  // namespace zolva::jsremediate
