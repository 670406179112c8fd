#include "libraries/npmrc/npmrc.h"

#include <re2/re2.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/files.h"
#include "base/gotext.h"

namespace zolva::npmrc {

namespace {

bool isComment(std::string_view trimmed) {
  return trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#';
}

// The key of a setting line ("" for comments, sections and lines without "=").
std::string settingKey(std::string_view line) {
  std::string trimmed = gotext::TrimSpace(line);
  if (isComment(trimmed) || trimmed.front() == '[') return "";
  size_t eq = trimmed.find('=');
  if (eq == std::string::npos) return "";
  return gotext::TrimSpace(std::string_view(trimmed).substr(0, eq));
}

// The length of the line break at the start of `rest`: CR LF, LF or a CR
// alone (npm splits lines at every run of CR and LF); 0 for none.
size_t breakAt(std::string_view rest) {
  if (rest.empty()) return 0;
  if (rest[0] == '\n') return 1;
  if (rest[0] == '\r') return rest.size() > 1 && rest[1] == '\n' ? 2 : 1;
  return 0;
}

// The lines as npm sees them, each keeping its own break; a last line
// without one stays a line of its own.
std::vector<std::string> splitKeepingBreaks(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    size_t end = bytes.find_first_of("\r\n");
    size_t len = end == std::string_view::npos ? bytes.size() : end + breakAt(bytes.substr(end));
    lines.emplace_back(bytes.substr(0, len));
    bytes.remove_prefix(len);
  }
  return lines;
}

// The break new lines take: the file's first one, LF for a file without.
std::string lineEnding(std::string_view bytes) {
  size_t end = bytes.find_first_of("\r\n");
  if (end == std::string_view::npos) return "\n";
  return std::string(bytes.substr(end, breakAt(bytes.substr(end))));
}

bool endsWithBreak(const std::string& line) { return line.back() == '\n' || line.back() == '\r'; }

}  // namespace

std::string Merge(const std::optional<std::string>& existing, const std::vector<Setting>& settings,
                  const std::vector<std::string>& remove) {
  std::set<std::string> drop(remove.begin(), remove.end());
  for (const Setting& s : settings) drop.insert(s.Key);
  std::string_view bytes = existing ? std::string_view(*existing) : std::string_view();
  std::vector<std::string> lines = splitKeepingBreaks(bytes);
  std::string eol = lineEnding(bytes);
  bool lastEnded = lines.empty() || endsWithBreak(lines.back());

  std::vector<std::string> kept;
  std::optional<size_t> insertAt;
  bool inSection = false, nonBlank = false;
  for (std::string& line : lines) {
    std::string trimmed = gotext::TrimSpace(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
      inSection = true;
      if (!insertAt) insertAt = kept.size();
    } else if (std::string key = settingKey(line); !inSection && !key.empty() && drop.count(key)) {
      if (!insertAt) insertAt = kept.size();
      continue;
    }
    if (!trimmed.empty()) nonBlank = true;
    kept.push_back(std::move(line));
  }
  std::string added;
  for (const Setting& s : settings) added += s.Key + "=" + s.Value + eol;
  if (!insertAt) {
    if (!lastEnded && nonBlank) kept.back() += eol;
    insertAt = kept.size();
  }
  // A CR alone that comes to stand before a line beginning with LF (our
  // lines before a blank one, or lines on both sides of a removed one)
  // would join it into one CR LF break, and the blank line would be gone;
  // an LF after that CR keeps the next line whole.
  std::string out;
  auto append = [&out](std::string_view piece) {
    if (!out.empty() && out.back() == '\r' && !piece.empty() && piece.front() == '\n') out += '\n';
    out += piece;
  };
  for (size_t i = 0; i < *insertAt; ++i) append(kept[i]);
  append(added);
  for (size_t i = *insertAt; i < kept.size(); ++i) append(kept[i]);
  return out;
}

namespace {

namespace fs = std::filesystem;

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? gotext::TrimSpace(v) : "";
}

std::string absoluteOr(const std::string& path, bool clean) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return clean ? fs::path(path).lexically_normal().string() : path;
  return abs.lexically_normal().string();
}

std::string userFile(const std::string& home) {
  for (const char* name : {"NPM_CONFIG_USERCONFIG", "npm_config_userconfig"}) {
    std::string v = envValue(name);
    if (!v.empty()) return absoluteOr(v, false);
  }
  std::string dir = home;
  if (dir.empty()) dir = envValue("HOME");
  if (dir.empty()) return "";
  return absoluteOr((fs::path(dir) / ".npmrc").string(), false);
}

// "${NAME}" and "${NAME:-default}" replaced, one pair of matching quotes
// taken off, trailing slashes dropped.
std::string registryValue(const std::string& value) {
  static const RE2 var(R"(\$\{([A-Za-z_][A-Za-z0-9_]*)(?::-([^}]*))?\})");
  std::string out;
  re2::StringPiece text(value), m[3];
  size_t pos = 0;
  while (pos < value.size() && var.Match(text, pos, value.size(), RE2::UNANCHORED, m, 3)) {
    size_t start = static_cast<size_t>(m[0].data() - value.data());
    out.append(value, pos, start - pos);
    const char* env = std::getenv(std::string(m[1]).c_str());
    out += env ? std::string(env) : std::string(m[2]);
    pos = start + m[0].size();
  }
  out.append(value, pos, std::string::npos);
  if (out.size() >= 2 && (out.front() == '"' || out.front() == '\'') && out.back() == out.front())
    out = out.substr(1, out.size() - 2);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::map<std::string, std::string> scopesOf(std::string_view bytes) {
  static const RE2 scopeKey(R"((?i)^(@[^:\s]+):registry$)");
  std::map<std::string, std::string> scopes;
  for (const std::string& line : splitKeepingBreaks(bytes)) {
    std::string key = settingKey(line);
    std::string scope;
    if (key.empty() || !RE2::FullMatch(key, scopeKey, &scope)) continue;
    std::string trimmed = gotext::TrimSpace(line);
    std::string value = registryValue(gotext::TrimSpace(std::string_view(trimmed).substr(trimmed.find('=') + 1)));
    if (value.empty()) continue;
    scopes[gotext::ToLower(scope)] = value;
  }
  return scopes;
}

Status mergeFile(const std::string& path, Config& config) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return OkStatus();
  Result<std::string> bytes = files::ReadBounded(path, files::kMaxSettingsFileBytes, files::Confinement::OfNamed(path));
  if (!bytes.ok()) return Wrapf(bytes.error(), "reading {}", gotext::Quote(path));
  for (auto& [scope, url] : scopesOf(*bytes)) config.ScopeRegistries.emplace(scope, url);
  return OkStatus();
}

}  // namespace

Result<Config> Load(const std::string& startDir, const std::string& home) {
  Config config;
  std::string user = userFile(home);
  fs::path dir = absoluteOr(startDir.empty() ? "." : startDir, true);
  for (;;) {
    std::string path = (dir / ".npmrc").string();
    if (path != user) ZOLVA_RETURN_IF_ERROR(mergeFile(path, config));
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  if (!user.empty()) ZOLVA_RETURN_IF_ERROR(mergeFile(user, config));
  return config;
}

}  // namespace zolva::npmrc
