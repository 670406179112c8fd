#include "libraries/pyregistry/simple.h"

#include <algorithm>
#include <optional>

#include "base/encoding.h"
#include "base/gotext.h"
#include "base/html_tokenizer.h"
#include "base/url.h"
#include "base/url_resolve.h"

namespace zolva::pyregistry {

namespace {

struct anchor {
  std::string href;
  std::string text;
};

// The last element of a URL path: trailing "/" ignored, "/" for slashes
// only, "." for an empty path.
std::string pathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Whether a fragment's hash is in the form an index writes one (PEP 503's
// "<hash name>=<hex digest>", the name as hashlib spells it): only then may
// it stand in a lockfile's string or on a requirement's line.
bool digestForm(std::string_view name, std::string_view digest) {
  auto nameChar = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  return !name.empty() && std::all_of(name.begin(), name.end(), nameChar) && encoding::HexDecode(digest).ok();
}

std::optional<SimpleFile> buildSimpleFile(const anchor& a, const std::optional<std::string>& base) {
  if (a.href.empty()) return std::nullopt;
  if (!ParseURL(a.href).ok()) return std::nullopt;
  std::string resolved = base ? ResolveReference(*base, a.href) : a.href;
  size_t hash = resolved.find('#');
  if (hash == std::string::npos) return std::nullopt;
  std::string fragment = resolved.substr(hash + 1);
  std::string withoutFragment = resolved.substr(0, hash);
  size_t eq = fragment.find('=');
  if (eq == std::string::npos || !digestForm(fragment.substr(0, eq), fragment.substr(eq + 1))) return std::nullopt;
  Result<URL> url = ParseURL(withoutFragment);
  if (!url.ok()) return std::nullopt;
  SimpleFile f;
  // Written as installers compare it: pip, uv and Poetry hold a digest
  // in hashlib's lower case, and refuse an upper-case one.
  f.Hash = fragment.substr(0, eq) + ":" + encoding::CanonicalHex(fragment.substr(eq + 1));
  std::string text(gotext::TrimSpace(a.text));
  f.Filename = text.empty() ? pathBase(url->path) : text;
  f.URL = withoutFragment;
  return f;
}

}  // namespace

Status CheckHTMLPage(std::string_view contentType, std::string_view page) {
  const std::string type = gotext::ToLower(gotext::TrimSpace(contentType.substr(0, contentType.find(';'))));
  const size_t first = page.find_first_not_of(" \t\r\n");
  const bool jsonBody = first != std::string_view::npos && (page[first] == '{' || page[first] == '[');
  const bool jsonType = type.find("json") != std::string::npos;
  if (!jsonType && !jsonBody) return OkStatus();
  return Errorf("the index answered with {}, not an HTML simple page",
                jsonType ? gotext::Quote(type) : std::string("a JSON body"));
}

Result<std::vector<SimpleFile>> ParseSimpleHTML(std::string_view page, std::string_view pageURL) {
  std::optional<std::string> base;
  if (!pageURL.empty() && ParseURL(pageURL).ok()) base = std::string(pageURL);
  std::vector<SimpleFile> files;
  std::optional<anchor> open;
  html::Tokenizer tokens(page);
  html::Token t;
  while (tokens.Next(&t)) {
    switch (t.Type) {
      case html::TokenType::StartTag:
        if (t.Data == "a" && !t.Attr.empty()) {
          open = anchor{};
          for (const html::Attribute& attr : t.Attr)
            if (attr.Key == "href") open->href = attr.Val;
        }
        break;
      case html::TokenType::Text:
        if (open) open->text += t.Data;
        break;
      case html::TokenType::EndTag:
        if (t.Data == "a" && open) {
          if (auto f = buildSimpleFile(*open, base)) files.push_back(std::move(*f));
          open.reset();
        }
        break;
      default:
        break;
    }
  }
  return files;
}

}  // namespace zolva::pyregistry
