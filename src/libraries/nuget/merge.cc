#include "libraries/nuget/merge.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "base/gorune.h"
#include "base/gotext.h"
#include "base/header_key.h"
#include "libraries/nuget/xml_reader.h"

namespace zolva::nuget {

namespace {

struct edit {
  size_t start, end;
  std::string text;
};

Error parseError(const Error& cause) { return Wrapf(cause, "parsing existing {}", kConfigName); }

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

struct Indent {
  size_t at;
  std::string indent;
  bool ok;
};
// Whether `p` is the first non-blank position of its line, with the line's
// start and indentation.
Indent lineIndent(std::string_view doc, size_t p) {
  size_t nl = p == 0 ? std::string_view::npos : doc.rfind('\n', p - 1);
  size_t l = nl == std::string_view::npos ? 0 : nl + 1;
  std::string_view lead = doc.substr(l, p - l);
  if (blank(lead)) return {l, std::string(lead), true};
  return {p, "", false};
}

// Self-closed configuration, packageSources and packageSourceCredentials
// get a closing tag, so that entries can go before it.
Result<std::string> expandEmptySections(std::string_view doc) {
  XmlReader reader(doc);
  XmlToken t;
  std::vector<std::string_view> path;
  struct tag {
    size_t start, end;
    std::string name;
  };
  std::vector<tag> empties;
  for (;;) {
    Result<bool> more = reader.Next(t);
    if (!more.ok()) return parseError(more.error());
    if (!*more) break;
    if (t.kind == XmlToken::Start) {
      path.push_back(t.local);
      bool ours = (path.size() == 1 && path[0] == "configuration") ||
                  (path.size() == 2 && path[0] == "configuration" &&
                   (path[1] == "packageSources" || path[1] == "packageSourceCredentials"));
      if (t.selfClosing && ours && !t.prefixed) empties.push_back({t.start, t.end, std::string(t.name)});
    } else if (t.kind == XmlToken::End) {
      path.pop_back();
    }
  }
  std::string out(doc);
  for (auto it = empties.rbegin(); it != empties.rend(); ++it) {
    size_t slash = it->end - 2;
    size_t from = slash;
    while (from > it->start && (out[from - 1] == ' ' || out[from - 1] == '\t')) --from;
    out.replace(from, it->end - from, "></" + it->name + ">");
  }
  return out;
}

struct addElement {
  std::string key, value;
};
std::string addText(const addElement& a) {
  return "<add key=\"" + EscapeAttr(a.key) + "\" value=\"" + EscapeAttr(a.value) + "\" />";
}

// An element holding `children`, each one level deeper; with `indent`,
// one line per element, else all on one line.
std::string wrap(const std::string& name, const std::vector<std::string>& children, const std::string* prefix,
                 int level) {
  std::string lead = prefix ? *prefix + std::string(2 * level, ' ') : "";
  std::string out = "<" + name + ">";
  for (const std::string& child : children) {
    if (prefix) out += "\n" + lead + "  ";
    out += child;
  }
  if (prefix) out += "\n" + lead;
  return out + "</" + name + ">";
}

// The fragment's text: with `prefix` before its first line and every
// further line indented two spaces per level; the newline last.
std::string finish(std::string text, const std::string* prefix, const std::string& newline) {
  if (prefix) text = *prefix + text;
  if (newline == "\r\n") {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }
  return text;
}

std::string sourceEntry(const std::string& feed) { return addText({kSourceKey, feed}); }

std::string credentialEntry(const std::string& user, const std::string& password, const std::string* prefix,
                            int level) {
  return wrap(kSourceKey, {addText({"Username", user}), addText({"ClearTextPassword", password})}, prefix, level);
}

}  // namespace

std::string EscapeAttr(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        case '\t': out += "&#x9;"; break;
        case '\n': out += "&#xA;"; break;
        case '\r': out += "&#xD;"; break;
        default:
          if (IsXMLChar(c)) out += static_cast<char>(c);
          else out += "\xEF\xBF\xBD";
      }
      ++i;
      continue;
    }
    gorune::Decoded d = gorune::DecodeRune(value.substr(i));
    if (d.valid && IsXMLChar(d.rune)) out.append(value.substr(i, d.width));
    else out += "\xEF\xBF\xBD";
    i += d.width;
  }
  return out;
}

Result<Merged> Merge(std::string_view existing, const std::string& feedURL, const std::string& user,
                     const std::string& password) {
  ZOLVA_ASSIGN_OR_RETURN(std::string doc, expandEmptySections(existing));
  const std::string newline = doc.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  Merged m;
  struct span {
    size_t start, end;
  };
  std::vector<span> ourSources, ourCredentials, removals;
  std::optional<size_t> sourcesClose, credentialsClose, configurationClose;
  int roots = 0, sourcesSections = 0, credentialsSections = 0;
  bool inFirstSources = false, inFirstCredentials = false;
  std::vector<std::string_view> path;
  XmlReader reader(doc);
  XmlToken t;
  // Passes over the rest of the element `t` opened; its span's end.
  auto skipElement = [&](size_t depth) -> Result<size_t> {
    for (;;) {
      ZOLVA_ASSIGN_OR_RETURN(bool more, reader.Next(t));
      if (!more) return NewError("unexpected EOF");
      if (t.kind == XmlToken::End && reader.Depth() == depth) return t.end;
    }
  };
  for (;;) {
    Result<bool> more = reader.Next(t);
    if (!more.ok()) return parseError(more.error());
    if (!*more) break;
    if (t.kind == XmlToken::Start) {
      path.push_back(t.local);
      if (path.size() == 1) ++roots;
      bool underRoot = path.size() == 2 && path[0] == "configuration";
      if (underRoot && t.local == "packageSources") {
        inFirstSources = ++sourcesSections == 1;
      } else if (underRoot && t.local == "packageSourceCredentials") {
        inFirstCredentials = ++credentialsSections == 1;
      } else if (underRoot) {
        m.report.Kept.emplace_back(t.local);
      }
      bool inSources = path.size() == 3 && path[0] == "configuration" && path[1] == "packageSources";
      bool inCredentials = path.size() == 3 && path[0] == "configuration" && path[1] == "packageSourceCredentials";
      if (inSources && gotext::EqualFold(t.local, "add") && t.Attr("key") && *t.Attr("key") == kSourceKey) {
        size_t start = t.start;
        Result<size_t> end = skipElement(reader.Depth() - 1);
        if (!end.ok()) return parseError(end.error());
        path.pop_back();
        m.report.Updated = true;
        (inFirstSources ? ourSources : removals).push_back({start, *end});
      } else if (inCredentials && t.local == kSourceKey) {
        size_t start = t.start;
        Result<size_t> end = skipElement(reader.Depth() - 1);
        if (!end.ok()) return parseError(end.error());
        path.pop_back();
        (inFirstCredentials ? ourCredentials : removals).push_back({start, *end});
      }
    } else if (t.kind == XmlToken::End) {
      bool underRoot = path.size() == 2 && path[0] == "configuration";
      if (underRoot && t.local == "packageSources" && !sourcesClose) sourcesClose = t.start;
      if (underRoot && t.local == "packageSourceCredentials" && !credentialsClose) credentialsClose = t.start;
      if (path.size() == 2) inFirstSources = inFirstCredentials = false;
      if (path.size() == 1 && t.local == "configuration") configurationClose = t.start;
      path.pop_back();
    }
  }
  if (!configurationClose) return Errorf("existing {} has no <configuration> element", kConfigName);
  if (roots > 1) return Errorf("existing {} has {} root elements; NuGet requires one", kConfigName, roots);

  std::vector<edit> edits;
  auto replace = [&](span s, const std::function<std::string(const std::string*)>& fragment) {
    Indent in = lineIndent(doc, s.start);
    if (in.ok) edits.push_back({in.at, s.end, finish(fragment(&in.indent), &in.indent, newline)});
    else edits.push_back({s.start, s.end, finish(fragment(nullptr), nullptr, newline)});
  };
  auto insert = [&](size_t c, const std::function<std::string(const std::string*)>& fragment) {
    Indent in = lineIndent(doc, c);
    if (in.ok) {
      std::string prefix = in.indent + "  ";
      edits.push_back({in.at, in.at, finish(fragment(&prefix), &prefix, newline) + newline});
    } else {
      edits.push_back({c, c, finish(fragment(nullptr), nullptr, newline)});
    }
  };
  auto remove = [&](span s) {
    Indent in = lineIndent(doc, s.start);
    size_t nl = doc.find('\n', s.end);
    std::string_view rest = std::string_view(doc).substr(s.end, (nl == std::string::npos ? doc.size() : nl) - s.end);
    if (in.ok && blank(rest)) edits.push_back({in.at, nl == std::string::npos ? doc.size() : nl + 1, ""});
    else edits.push_back({s.start, s.end, ""});
  };

  auto source = [&](const std::string*) { return sourceEntry(feedURL); };
  if (!ourSources.empty()) {
    replace(ourSources[0], source);
    for (size_t i = 1; i < ourSources.size(); ++i) remove(ourSources[i]);
  } else if (sourcesClose) {
    insert(*sourcesClose, source);
  } else {
    insert(*configurationClose, [&](const std::string* p) { return wrap("packageSources", {sourceEntry(feedURL)}, p, 0); });
  }
  auto credential = [&](const std::string* p) { return credentialEntry(user, password, p, 0); };
  if (!ourCredentials.empty()) {
    replace(ourCredentials[0], credential);
    for (size_t i = 1; i < ourCredentials.size(); ++i) remove(ourCredentials[i]);
  } else if (credentialsClose) {
    insert(*credentialsClose, credential);
  } else {
    insert(*configurationClose, [&](const std::string* p) {
      return wrap("packageSourceCredentials", {credentialEntry(user, password, p, 1)}, p, 0);
    });
  }
  std::sort(removals.begin(), removals.end(), [](span a, span b) { return a.start < b.start; });
  for (span s : removals) remove(s);

  // From the end backwards, so earlier offsets stay valid; edits at one
  // offset land in the order they were built.
  std::reverse(edits.begin(), edits.end());
  std::stable_sort(edits.begin(), edits.end(), [](const edit& a, const edit& b) { return a.start > b.start; });
  for (const edit& e : edits) doc.replace(e.start, e.end - e.start, e.text);
  m.doc = std::move(doc);
  return m;
}

}  // namespace zolva::nuget
