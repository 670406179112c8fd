/*
 * Points Bundler at a private registry by editing single lines of its YAML configuration, leaving
 * the other lines as they are. The YAML parser is used only to check the layout and to find which
 * line holds a key; the edit itself works on the text split at line feeds, so both must agree on
 * line numbers. A write checks the credentials, reads the current file, merges the settings, reads
 * the result back, and only then creates the folder and writes. Keys from the file are first
 * normalized to the spelling the generated settings use, since lookups compare them exactly.
 */
#include "libraries/bundler/bundler_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <fmt/format.h>

#include "base/files.h"
#include "base/user_folder.h"
#include "base/confined_dir.h"
#include "base/credfile.h"
#include "base/dir_read.h"
#include "base/gotext.h"
#include "base/yaml.h"

namespace zolva::bundler {

namespace {

// Bundler's spelling: "." as "__", "-" as "___".
std::string keySpelling(std::string_view name) {
  // "rubygems.org" becomes "rubygems__org" and "my-host" becomes "my___host". Underscores are
  // copied as they are, so the spelling cannot be reversed.
  std::string out;
  for (char c : name) {
    if (c == '.') out += "__";
    else if (c == '-') out += "___";
    else out += c;
  }
  return out;
}

std::string hostKey() { return gotext::ToUpper(keySpelling(kRubyGemsHost)); }

// YAML's double-quoted style.
std::string doubleQuoted(std::string_view value) {
  std::string out = "\"";
  // The unsigned type matters: as a negative char, a UTF-8 byte of 0x80 or above would compare
  // below 0x20 and be escaped. A tab comes out as \x09.
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// mergeOnce splits at "\n" only, while YAML may also count a lone CR, NEL, LS or PS as a line
// break. With one of those in the text, the parser's line numbers could point at the wrong line.
// CRLF passes because it still holds exactly one "\n".
Status checkLineEndings(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))
      return NewError("bundler configuration uses unsupported line endings; use LF or CRLF");
  }
  for (std::string_view bad : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
    if (text.find(bad) != std::string_view::npos)
      return NewError("bundler configuration uses unsupported line endings; use LF or CRLF");
  return OkStatus();
}

Error tooLarge() { return NewError("bundler configuration exceeds the 4 MiB limit"); }

// Printable ASCII without the characters YAML or Bundler would read apart.
bool credentialText(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '!' || c > '~' || c == '"' || c == '#' || c == '\\') return false;
  return true;
}

// Points into the parsed documents, so it is valid only while mergeOnce keeps them alive.
struct Located {
  const yaml::Node* key;
  const yaml::Node* value;
};

Result<std::string> mergeOnce(std::string_view existing, const std::vector<Setting>& settings) {
  if (existing.size() > kMaxSize) return tooLarge();
  ZOLVA_RETURN_IF_ERROR(checkLineEndings(existing));
  // Blank input starts as "---\n", so new settings go through the same append path as in a filled
  // file.
  std::string text = gotext::TrimSpace(existing).empty() ? std::string("---\n") : std::string(existing);
  std::vector<std::string> lines = gotext::Split(text, "\n");
  Result<std::vector<yaml::Node>> docs = yaml::ParseStream(text);
  if (!docs.ok()) return NewError("bundler configuration is not valid YAML");
  if (docs->size() > 1) return NewError("bundler configuration must contain one YAML document");
  const yaml::Node* root = docs->empty() || (*docs)[0].Content.empty() ? nullptr : &(*docs)[0].Content[0];
  // Only an empty document counts as no settings: lines appended after an
  // explicit null ("~", "!!null") would be read back as something else.
  if (root && root->Tag == "!!null" && root->IsScalar() && root->Value.empty() && !root->ExplicitTag) root = nullptr;
  // A flow mapping such as {a: b} is refused, because a line appended after it would not be part
  // of it.
  if (root && (!root->IsMapping() || root->Style != yaml::Style::kBlock || root->Tag != "!!map"))
    return NewError("bundler configuration must be a mapping");
  std::map<std::string, Located> loaded;
  if (root) {
    // Content holds keys and values in turn, hence the step of two.
    for (size_t i = 0; i + 1 < root->Content.size(); i += 2) {
      const yaml::Node& key = root->Content[i];
      if (!key.IsScalar() || key.Tag != "!!str" || key.ExplicitTag || key.Style != yaml::Style::kPlain)
        return NewError("bundler configuration keys must be unquoted strings");
      std::string name = bundlerLoadedKey(key.Value);
      // Two spellings of one key, such as the https mirror with and without its final slash,
      // normalize alike. Replacing one would leave the other in force beside it, so the file is
      // refused.
      if (!loaded.emplace(name, Located{&key, &root->Content[i + 1]}).second)
        return NewError("bundler configuration has duplicate keys after normalization");
    }
  }
  if (loaded.count("BUNDLE_MIRROR__ALL") || loaded.count("BUNDLE_MIRROR__ALL/"))
    return Errorf("remove Bundler mirror.all before configuring the {} mirror", kRubyGemsName);
  for (const Setting& s : settings) {
    std::string line = s.key + ": " + doubleQuoted(s.value);
    auto found = loaded.find(s.key);
    if (found == loaded.end()) {
      // Text ending in a newline splits into a last empty element. It is dropped, and added again
      // after the new line: "---\n" gives {"---", ""}, then {"---", line, ""}, which joins with a
      // final newline. Line numbers of keys already located stay valid.
      if (!lines.empty() && lines.back().empty()) lines.pop_back();
      lines.push_back(line);
      lines.emplace_back();
      continue;
    }
    const yaml::Node& key = *found->second.key;
    const yaml::Node& value = *found->second.value;
    if (key.Start.Line < 1 || static_cast<size_t>(key.Start.Line) > lines.size())
      return NewError("bundler configuration has unsupported YAML line coordinates");
    // Only the key's own line gets replaced, so a value that starts or continues on another line
    // would leave its remainder behind.
    if (!value.IsScalar() || value.Start.Line != key.Start.Line ||
        value.Value.find_first_of("\r\n") != std::string::npos || value.Style == yaml::Style::kLiteral ||
        value.Style == yaml::Style::kFolded)
      return NewError("bundler credentials or mirror settings must be single-line scalars");
    // Parser lines count from 1, the vector from 0. The whole line goes, including a trailing
    // comment and the old spelling of the key.
    lines[static_cast<size_t>(key.Start.Line) - 1] = line;
  }
  std::string joined = gotext::Join(lines, "\n");
  if (joined.size() > kMaxSize) return tooLarge();
  return joined;
}

}  // namespace

std::string bundlerKey(std::string_view name) { return "BUNDLE_" + gotext::ToUpper(keySpelling(name)); }

std::string bundlerLoadedKey(std::string_view raw) {
  std::string key(raw);
  std::string lower = gotext::ToLower(key);
  if ((lower.find("http:") != std::string::npos || lower.find("https:") != std::string::npos) &&
      !gotext::HasSuffix(key, "/") && !gotext::HasSuffix(key, "__FALLBACK_TIMEOUT"))
    key += "/";
  key = keySpelling(key);
  for (const char* scheme : {"HTTP", "HTTPS"}) {
    std::string prefix = std::string("BUNDLE_MIRROR__") + scheme + "://" + hostKey();
    if (!gotext::HasPrefix(key, prefix)) continue;
    std::string rest = key.substr(prefix.size());
    if (rest == "__FALLBACK_TIMEOUT" || rest == "__FALLBACK_TIMEOUT/" || rest == "/__FALLBACK_TIMEOUT/")
      return prefix + "/__FALLBACK_TIMEOUT";
  }
  return key;
}

// A registry given with its scheme must end in "/": bundlerLoadedKey adds one to such keys, so
// without it the lookup would miss the line already in the file.
std::vector<Setting> bundlerSettings(const std::string& registry, const std::string& credentials) {
  std::string https = bundlerKey(fmt::format("mirror.https://{}/", kRubyGemsHost));
  std::string http = bundlerKey(fmt::format("mirror.http://{}/", kRubyGemsHost));
  return {{bundlerKey(registry), credentials},
          {https, registry},
          {https + "__FALLBACK_TIMEOUT", "false"},
          {http, registry},
          {http + "__FALLBACK_TIMEOUT", "false"}};
}

Result<std::string> bundlerConfigPath(const std::function<std::optional<std::string>(const char*)>& env) {
  // Being set is enough here, even to an empty value; the variables below count as unset when
  // empty.
  if (env("BUNDLE_IGNORE_CONFIG")) return NewError("unset BUNDLE_IGNORE_CONFIG before configuring Bundler");
  for (const char* name : {"BUNDLE_CONFIG", "BUNDLE_USER_CONFIG"})
    if (auto v = env(name); v && !v->empty()) return *v;
  if (auto home = env("BUNDLE_USER_HOME"); home && !home->empty()) return *home + "/config";
  auto home = env("HOME");
  if (!home || home->empty()) return NewError("$HOME is not defined");
  return *home + "/.bundle/config";
}

Result<std::optional<std::string>> readBundlerConfig(const std::string& path) {
  size_t slash = path.rfind('/');
  // "/a/config" splits into "/a" and "config", "/config" into "/" and "config", and a bare
  // "config" is looked up in ".".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  Result<files::ConfinedDir> root = files::ConfinedDir::Open(dir);
  if (!root.ok()) {
    if (files::ErrnoOf(root.error()) == ENOENT) return std::optional<std::string>();
    return root.error();
  }
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd dirfd, root->OpenDir("."));
  struct stat st;
  int rc = ::fstatat(dirfd.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  int err = errno;
  if (rc != 0) {
    if (err == ENOENT) return std::optional<std::string>();
    return Wrapf(NewError(std::strerror(err)), "stat {}", path);
  }
  if (!S_ISREG(st.st_mode)) return NewError("bundler configuration must be a regular file, not a symlink or device");
  // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the file's place since
  // the check above.
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd fd, root->OpenFile(base, O_RDONLY | O_NONBLOCK));
  // One byte past the limit is requested, so a file of exactly 4194304 bytes passes and a longer
  // one is noticed.
  Result<std::string> read = files::ReadUpTo(fd.get(), kMaxSize + 1);
  if (!read.ok()) return Wrapf(read.error(), "read {}", path);
  std::string bytes = std::move(*read);
  if (bytes.size() > kMaxSize) return tooLarge();
  return std::optional<std::string>(std::move(bytes));
}

Result<std::string> mergeBundlerConfig(const std::optional<std::string>& existing,
                                       const std::vector<Setting>& settings) {
  ZOLVA_ASSIGN_OR_RETURN(std::string merged, mergeOnce(existing.value_or(""), settings));
  // Read back: a replaced line must not have left the YAML broken.
  if (!settings.empty()) {
    // Merging no settings edits nothing but repeats the checks, so duplicate keys and excess size
    // are caught too.
    Result<std::string> again = mergeOnce(merged, {});
    if (!again.ok()) return again.error();
  }
  return merged;
}

Status writeBundlerConfig(const std::string& path, const std::string& registry, const std::string& identity,
                          const std::string& token) {
  // The first colon parts identity from token, so the identity may not contain one, while the
  // token may.
  if (!credentialText(identity) || !credentialText(token) || identity.find(':') != std::string::npos)
    return NewError("pull-token credentials are not valid for Bundler configuration");
  ZOLVA_ASSIGN_OR_RETURN(std::optional<std::string> existing, readBundlerConfig(path));
  ZOLVA_ASSIGN_OR_RETURN(std::string merged,
                         mergeBundlerConfig(existing, bundlerSettings(registry, identity + ":" + token)));
  size_t slash = path.rfind('/');
  // A bare file name or a file directly under "/" has no folder to create.
  if (slash != std::string::npos && slash > 0)
    ZOLVA_RETURN_IF_ERROR(files::MkdirAllConfined(path.substr(0, slash), 0700, files::Confinement::UserOwn()));
  return credfile::Write(path, merged, files::Confinement::UserOwn());
}

}  // namespace zolva::bundler
