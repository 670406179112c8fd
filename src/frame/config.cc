#include "frame/config.h"
#include "frame/config_dir.h"
#include "frame/config_owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/abort.h"
#include "base/decimal.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "cli/flag.h"
#include "frame/config_store.h"
#include "frame/endpoint_check.h"
#include "frame/endpoints.h"
#include "frame/util.h"
#include "ui/style.h"
#include "frame/zolverr.h"

namespace zolva::config {

using internal::Field;
using internal::FieldType;
using internal::Value;
using internal::YNode;

namespace {

namespace fs = std::filesystem;

files::Confinement confinementOf(const std::string& target);

// How long a read or a change of the file waits for another process's
// change of it to end.
constexpr auto kLockWait = std::chrono::seconds(10);

// The lock on the folder of the file `resolved` (its links followed) for
// a change of it: every change of the file, a read, its edit and the
// write, is made whole under it.
Result<files::UniqueFd> lockForChange(const std::string& resolved, const files::Confinement& confinement) {
  return files::LockFolder(gopath::Dir(resolved), resolved, files::FolderLock::kExclusive, kLockWait, confinement);
}

// The shared lock for a read of `path`, so it never sees a change half
// made; none when the file's folder is missing (the file is too) or cannot
// be opened, or is held past the wait, where the read goes on as it
// would: no change takes that long, and a folder others may list is one
// another account could hold, which must not stop every command.
std::optional<files::UniqueFd> lockForRead(const std::string& path, const files::Confinement& confinement) {
  Result<std::string> resolved = files::ResolveConfined(path, confinement, "read");
  if (!resolved.ok()) return std::nullopt;
  Result<files::UniqueFd> lock =
      files::LockFolder(gopath::Dir(*resolved), *resolved, files::FolderLock::kShared, kLockWait, confinement);
  if (!lock.ok()) return std::nullopt;
  return std::move(*lock);
}

constexpr char kFileName[] = "config.yaml";
constexpr char kEnvPrefix[] = "ZOLVANE_";
using internal::Layers;
using internal::Override;
using internal::Store;

Store& store() { return internal::TheStore(); }

Error configError(Error cause, std::string message) {
  return zolverr::New(std::move(cause), zolverr::kCodeConfig, std::move(message));
}

Result<std::string> homeDir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return NewError("$HOME is not defined");
  return std::string(home);
}

Result<std::string> userConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) {
    if (xdg[0] != '/') return NewError("path in $XDG_CONFIG_HOME is relative");
    return std::string(xdg);
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return NewError("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return std::string(home) + "/.config";
}

Result<std::string> expandHome(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  auto home = homeDir();
  if (!home.ok())
    return configError(home.error(),
                       "failed replacing ~ with home directory; try using an absolute path to configuration file");
  return *home + path.substr(1);
}

std::string envName(std::string_view key) {
  std::string name = kEnvPrefix + gotext::ToUpper(key);
  for (char& c : name)
    if (c == '.' || c == '-') c = '_';
  return name;
}

// A variable set but empty counts as unset, except for an endpoint: an
// empty ZOLVANE_PLATFORM_API (a script's variable that was never filled) is
// the user's value, refused by name, never the production default.
std::optional<Value> envValue(std::string_view key) {
  const char* v = std::getenv(envName(key).c_str());
  if (!v || (!*v && !internal::IsEndpointKey(key))) return std::nullopt;
  return Value::OfText(v);
}

}  // namespace

internal::WholeNumber internal::ReadWholeNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) base = 16;
  else if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O')) base = 8;
  else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) base = 2;
  else if (text.size() > 1 && text[0] == '0') base = -8;  // a leading 0 alone
  if (base == 16 || base == 8 || base == 2) text.remove_prefix(2);
  if (base == -8) text.remove_prefix(1);
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '_') {
      digits += text[i];
    } else if ((i == 0 && base == 10) || i + 1 == text.size() || text[i + 1] == '_') {
      return {};  // one underscore at a time, between digits or after a prefix
    }
  }
  if (digits.empty()) return {};
  uint64_t magnitude = 0;
  if (base == 10) {
    if (decimal::LeadingDigits(digits) != digits.size()) return {};
    std::optional<uint64_t> m = decimal::Parse<uint64_t>(digits, 0, UINT64_MAX, decimal::Sign::kNone);
    if (!m) return {std::nullopt, true};
    magnitude = *m;
  } else {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base < 0 ? 8 : base);
    if (end != digits.data() + digits.size()) return {};
    if (ec == std::errc::result_out_of_range) return {std::nullopt, true};
    if (ec != std::errc()) return {};
  }
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (magnitude > kMax + (negative ? 1 : 0)) return {std::nullopt, true};
  if (!negative) return {static_cast<int64_t>(magnitude)};
  return {magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude)};
}

namespace {

std::optional<Value> fromYNode(const YNode& n) {
  switch (n.kind) {
    case YNode::Null: return std::nullopt;
    case YNode::Bool: return Value::OfBool(n.boolean);
    case YNode::Int: {
      internal::WholeNumber whole = internal::ReadWholeNumber(n.scalar);
      if (whole.value) return Value::OfInt(*whole.value);
      // Past 64 bits it is a float, as Go's YAML reader takes it; the text
      // stays as written.
      std::string digits;
      for (char c : n.scalar)
        if (c != '_') digits += c;
      Value v;
      v.kind = Value::Float;
      v.real = std::strtod(digits.c_str(), nullptr);
      v.text = n.scalar;
      return v;
    }
    case YNode::Float: {
      Value v;
      v.kind = Value::Float;
      v.text = n.scalar;
      std::string t = gotext::ToLower(n.scalar);
      if (t.find("inf") != std::string::npos) v.real = t[0] == '-' ? -INFINITY : INFINITY;
      else if (t.find("nan") != std::string::npos) v.real = NAN;
      else v.real = std::strtod(n.scalar.c_str(), nullptr);
      return v;
    }
    case YNode::String: return Value::OfText(n.scalar);
    case YNode::Map:
    case YNode::Seq: {
      Value v;
      v.kind = Value::Complex;
      return v;
    }
  }
  return std::nullopt;
}

// File keys in lower case; a mapping at a key of the record stays one value
// (which then fails to decode), any other mapping is a section.
void flatten(const YNode& map, const std::string& prefix, std::map<std::string, Value>& out) {
  for (const internal::YEntry& e : map.map) {
    const std::string& k = e.first;
    const YNode& v = e.second;
    std::string key = prefix.empty() ? gotext::ToLower(k) : prefix + "." + gotext::ToLower(k);
    if (v.kind == YNode::Map && !internal::FindField(key)) {
      if (v.map.empty()) out[key] = *fromYNode(v);
      flatten(v, key, out);
      continue;
    }
    if (auto value = fromYNode(v)) out[key] = *value;
  }
}

// The anchored nodes the tree names through an alias (a merge key's too).
void collectAliased(const YNode& n, std::set<int>& origins) {
  if (!n.alias.empty()) origins.insert(n.origin);
  for (const internal::YEntry& e : n.map) collectAliased(e.second, origins);
  for (const YNode& item : n.seq) collectAliased(item, origins);
  for (const YNode& named : n.merge) collectAliased(named, origins);
}

// A key of the record: a field or a section of fields.
bool recordKey(const std::string& lowerKey) {
  const std::string section = lowerKey + ".";
  return std::any_of(internal::Fields().begin(), internal::Fields().end(),
                     [&](const Field& f) { return f.key == lowerKey || gotext::HasPrefix(f.key, section); });
}

// The top-level entries the record does not know whose values the file
// names elsewhere (defaults merged into `platform`, say): they are there
// to be named, no settings of their own and no misspelt ones.
void dropNamedElsewhere(YNode& root) {
  std::set<int> aliased;
  collectAliased(root, aliased);
  std::erase_if(root.map, [&](const internal::YEntry& e) {
    const YNode& v = e.second;
    return v.origin != 0 && v.alias.empty() && aliased.count(v.origin) && !recordKey(gotext::ToLower(e.first));
  });
}

}  // namespace

Result<std::map<std::string, Value>> internal::ParseSettings(std::string_view text, const std::string& path) {
  auto doc = internal::ParseYaml(text, path);
  if (!doc.ok()) return Wrap(doc.error(), "unable to parse config file");
  dropNamedElsewhere(*doc);
  std::map<std::string, Value> keys;
  flatten(*doc, "", keys);
  return keys;
}

namespace {

// The user's own file. `named`: given by --config or ZOLVA_CONFIG. A named
// path the reader refuses (a pipe, a device such as /dev/zero, a file over
// the cap) is an error: running on the defaults would pass for having read
// it. A found one over the cap is passed over with a note naming it; one
// that cannot be read otherwise leaves the other layers to govern.
Status readOwnFile(const std::string& path, bool named, std::map<std::string, Value>& into, std::string& note) {
  const std::optional<files::UniqueFd> lock = lockForRead(path, confinementOf(path));
  auto text = named ? files::ReadBounded(path, files::kMaxSettingsFileBytes, confinementOf(path)) : ReadOwnConfigFile(path);
  if (!text.ok()) {
    const int err = files::ErrnoOf(text.error());
    // Another user's file would choose where the user's tokens go; one the
    // user is kept from (root's, left by an older run as root) would leave
    // the defaults to pass for their settings.
    if (!named && (err == EPERM || err == EACCES)) return configError(Error(), text.error().Message());
    if (named && (err == 0 || err == EFBIG || err == EISDIR))
      return configError(text.error(), fmt::format("failed to access config file {}", gotext::Quote(path)));
    if (err == EFBIG)
      note = fmt::format("zolva: ignoring config file {}: {}", gotext::Quote(path),
                         style::SanitizeStripNewlines(text.error().Message()));
    return OkStatus();
  }
  ZOLVA_ASSIGN_OR_RETURN(into, internal::ParseSettings(*text, path));
  return OkStatus();
}

// Never throws: a working folder removed under the program is found before
// any of these (initOnce), and a path that cannot be made absolute is kept
// as it is.
std::string cleanAbs(const std::string& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return (ec ? fs::path(p) : abs).lexically_normal().string();
}

// The working folder, which every relative candidate lies in, must still
// be there: one removed under the shell is a clear error, not an abort.
Status checkWorkingFolder() {
  std::error_code ec;
  (void)fs::current_path(ec);
  if (!ec) return OkStatus();
  if (ec == std::errc::no_such_file_or_directory) return NewError("the working folder no longer exists");
  return Errorf("reading the working folder: {}", ec.message());
}

std::string workingDirFile() { return cleanAbs("zolva/" + std::string(kFileName)); }

// The working directory's configuration lies in whatever folder the user
// stands in, a checkout perhaps.
bool isWorkingDirFile(const std::string& path) { return cleanAbs(path) == workingDirFile(); }

// The user's own file: the one named (unless it is the working folder's,
// which is never more than an overlay), else the first of the user's
// candidates that exists. One the system keeps the user from looking at
// (a folder root made in theirs) counts as there: its read says why, where
// the defaults standing in would pass for the user's settings.
std::string ownFileToRead(const std::string& named) {
  if (!named.empty() && !isWorkingDirFile(named)) return named;
  for (size_t i = 1; i < store().candidates.size(); ++i) {
    struct stat st {};
    if (::lstat(store().candidates[i].c_str(), &st) == 0 || errno == EACCES) return store().candidates[i];
  }
  return "";
}

// The keys of the user's own file that the record does not know (a
// misspelt "platfrom:" would otherwise send the command to the default
// host without a word); the file keeps them. The names come from the file,
// so they are cleaned.
std::string unknownKeysWarning() {
  std::vector<std::string> keys = InvalidKeys();
  if (keys.empty()) return "";
  std::string text = fmt::format("WARNING: Your configuration file {} contains invalid values:\n",
                                 style::SanitizeStripNewlines(store().fileUsed));
  for (const auto& k : keys) text += "  - " + style::SanitizeStripNewlines(k) + "\n";
  return text + "\nRun 'zolva config save' to update your configuration, or remove the values manually.";
}

void initOnce(const std::string& named) {
  Store& s = store();
  std::string path = named;
  if (!path.empty()) {
    auto expanded = expandHome(path);
    if (!expanded.ok()) return void(s.hard = expanded.error());
    path = *expanded;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      return void(s.hard = configError(NewError(fmt::format("stat {}: {}", path, std::strerror(errno))),
                                       fmt::format("failed to access config file {}", gotext::Quote(path))));
    }
    if (S_ISDIR(st.st_mode))
      return void(s.hard = configError(Error(), fmt::format("{} is a directory, not a configuration file.", gotext::Quote(path))));
  }
  if (Status here = checkWorkingFolder(); !here.ok()) return void(s.hard = here.error());
  auto configDir = userConfigDir();
  if (!configDir.ok()) return void(s.hard = configDir.error());
  auto home = homeDir();
  if (!home.ok()) return void(s.hard = home.error());
  s.candidates = {workingDirFile(), cleanAbs(*configDir + "/zolva/" + kFileName),
                  cleanAbs(*home + "/.zolvane/" + kFileName)};
  s.fileUsed = ownFileToRead(path);
  std::vector<std::string> warnings;
  if (!s.fileUsed.empty()) {
    std::string passedOver;
    Status read = readOwnFile(s.fileUsed, s.fileUsed == path, s.layers.file, passedOver);
    if (!read.ok()) return void(s.hard = read.error());
    if (!passedOver.empty()) warnings.push_back(std::move(passedOver));
  }
  // Standing in the user's own configuration folder, its file is the user's.
  const std::string& working = s.candidates[0];
  if ((path.empty() || isWorkingDirFile(path)) && (s.fileUsed.empty() || working != cleanAbs(s.fileUsed)) &&
      files::Exists(working)) {
    if (std::string note = internal::LayOverlay(working); !note.empty()) warnings.push_back(std::move(note));
  }
  s.initialized = true;
  // A value that cannot be used is no warning: SettingRefusal names it to
  // whatever is about to act on it.
  if (std::string unknown = unknownKeysWarning(); !unknown.empty()) warnings.push_back(std::move(unknown));
  if (Error notes = endpoints::Refusal(internal::Validate().notes)) warnings.push_back(notes.Message());
  if (!warnings.empty()) s.warning = NewError(gotext::Join(warnings, "\n"));
}

// A path the caller named, unless it is empty or the working folder's file:
// naming that file does not make it the user's own.
Result<std::string> namedOwnFile(const std::string& path) {
  if (path.empty()) return std::string();
  ZOLVA_ASSIGN_OR_RETURN(std::string expanded, expandHome(path));
  return isWorkingDirFile(expanded) ? std::string() : expanded;
}

Status ensureDir(const std::string& target) {
  fs::path dir = fs::path(target).parent_path();
  if (dir.empty()) return OkStatus();
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return OkStatus();
  // Create each missing level owner-only.
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (fs::is_directory(built, ec)) continue;
    Status made = files::MkdirConfined(built.string(), 0700, files::Confinement::UserOwn());
    if (!made.ok())
      return Errorf("unable to create config directories {}: mkdir {}: {}", dir.string(), built.string(),
                    std::strerror(files::ErrnoOf(made.error())));
  }
  return OkStatus();
}

// One of the user's own candidates (the configuration folder's file, the
// home one), wherever the command runs: standing in ~/.config, the
// working folder's zolva/config.yaml is the user's own file.
bool isUserCandidate(const std::string& target) {
  const std::vector<std::string>& c = store().candidates;
  const std::string abs = cleanAbs(target);
  return std::find(c.begin() + (c.empty() ? 0 : 1), c.end(), abs) != c.end();
}

// The working directory's file has its links followed only while they stay
// inside it. Every other target is the user's own (a dotfiles link stays a
// link; its target is the file written).
files::Confinement confinementOf(const std::string& target) {
  return isWorkingDirFile(target) && !isUserCandidate(target) ? files::Confinement::WorkingFolder()
                                                              : files::Confinement::UserOwn();
}

// The file a write of `target` lands in, its links resolved under their
// confinement (refused before anything is created), with its folder made.
Result<std::string> writablePath(const std::string& target) {
  // The user's own file is written only where the next command will read
  // it: in a folder no other user could have placed or replaced.
  if (isUserCandidate(target))
    ZOLVA_RETURN_IF_ERROR(files::EnsureUserFolder(fs::path(cleanAbs(target)).parent_path().string(), 0700, kConfigFolder));
  ZOLVA_ASSIGN_OR_RETURN(std::string resolved, files::ResolveConfined(target, confinementOf(target), "write"));
  ZOLVA_RETURN_IF_ERROR(ensureDir(resolved));
  return resolved;
}

// Truncated and rewritten in place: the file keeps its mode and identity
// (hard links see the new text); a new one is created owner-only. The
// write holds `named`'s confinement too, so a link planted since it was
// resolved is refused as well.
Status writeResolved(const std::string& resolved, const std::string& named, std::string_view bytes) {
  return files::RewriteInPlace(resolved, bytes, 0600, files::kMaxSettingsFileBytes, confinementOf(named));
}

// A write reaches the file where its links lead, and its steps there are
// steps on the path named: run as root with another account's HOME, the
// file is read, its folders made and it is written with that account's
// rights alone (files::ActingAs), not root's on the path resolved.
Status writeTarget(const std::string& path, std::string_view bytes) {
  ZOLVA_ASSIGN_OR_RETURN(files::ActingAs as, files::ActingAs::For(path));
  ZOLVA_ASSIGN_OR_RETURN(std::string resolved, writablePath(path));
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd lock, lockForChange(resolved, confinementOf(path)));
  return writeResolved(resolved, path, bytes);
}

YNode textNode(std::string s) {
  YNode n;
  n.kind = YNode::String;
  n.scalar = std::move(s);
  return n;
}

YNode settingNode(const Setting& s) {
  if (const bool* b = std::get_if<bool>(&s)) {
    YNode n;
    n.kind = YNode::Bool;
    n.boolean = *b;
    return n;
  }
  return textNode(std::get<std::string>(s));
}

// The record as a YAML tree in its own order.
YNode recordTree(Config& c) {
  YNode root;
  root.kind = YNode::Map;
  for (const Field& f : internal::Fields()) {
    auto segments = gotext::Split(f.key, ".");
    YNode* at = &root;
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
      YNode* next = at->Find(segments[i]);
      if (!next) {
        YNode section;
        section.kind = YNode::Map;
        at->map.emplace_back(segments[i], std::move(section));
        next = &at->map.back().second;
      }
      at = next;
    }
    YNode leaf;
    switch (f.type) {
      case FieldType::Text: leaf = textNode(*f.text(c)); break;
      case FieldType::Bool: leaf.kind = YNode::Bool, leaf.boolean = *f.boolean(c); break;
      case FieldType::Duration: leaf = textNode(FormatDuration(*f.duration(c))); break;
    }
    at->map.emplace_back(segments.back(), std::move(leaf));
  }
  return root;
}

// A value that cannot be decoded (a word that is no boolean, a text that
// is no duration, a mapping where a text belongs) holds the key's default
// in the record: the validation refuses it by name, so nothing acts on the
// record while it stands but the commands that mend the file, which show
// the value as given (shownTree).
Config decodeRecord() {
  Config c;
  for (const Field& f : internal::Fields()) {
    Value v = internal::Merged(f);
    Value def = internal::DefaultOf(f);
    switch (f.type) {
      case FieldType::Text:
        *f.text(c) = internal::AsText(v.kind == Value::Complex ? def : v);
        break;
      case FieldType::Bool: {
        bool b;
        *f.boolean(c) = internal::coerceBool(v, &b) ? b : def.boolean;
        break;
      }
      case FieldType::Duration: {
        Result<Duration> d = v.kind == Value::Dur || v.kind == Value::Int ? Result<Duration>(Duration(v.integer))
                             : v.kind == Value::Text                      ? ParseDuration(v.text)
                                                                          : Result<Duration>(NewError("no duration"));
        *f.duration(c) = d.ok() ? *d : Duration(def.integer);
        break;
      }
    }
  }
  return c;
}

Error invalidProperty(std::string_view key) {
  return configError(Error(), fmt::format("invalid property name {}", gotext::Quote(key)));
}

}  // namespace

// ---- internals shared with the validation ----

namespace internal {

Store& TheStore() {
  static Store* s = new Store();  // lives to the end; never destroyed
  return *s;
}

Value Value::OfSetting(const Setting& s) {
  if (const bool* b = std::get_if<bool>(&s)) return OfBool(*b);
  return OfText(std::get<std::string>(s));
}

std::string AsText(const Value& v) {
  switch (v.kind) {
    case Value::Text: return v.text;
    case Value::Bool: return v.boolean ? "true" : "false";
    case Value::Int: return std::to_string(v.integer);
    case Value::Float: return fmt::format("{}", v.real);
    case Value::Dur: return FormatDuration(Duration(v.integer));
    case Value::Complex: return "";
  }
  return "";
}

const std::vector<Field>& Fields() {
  // clang-format off
  static const std::vector<Field> fields = {
    {"auth.mode", FieldType::Text, Value::OfText("browser"), [](Config& c) { return &c.Auth.Mode; }},
    {"default.active-within", FieldType::Duration, Value::OfDuration(std::chrono::hours(24)), nullptr, nullptr, [](Config& c) { return &c.Default.ActiveWithin; }},
    {"default.autoclose", FieldType::Bool, Value::OfBool(true), nullptr, [](Config& c) { return &c.Default.Autoclose; }},
    {"default.autoclose-timeout", FieldType::Text, Value::OfInt(10), [](Config& c) { return &c.Default.AutocloseTimeout; }},
    {"default.group", FieldType::Text, std::nullopt, [](Config& c) { return &c.Default.Group; }},
    {"default.log-level", FieldType::Text, std::nullopt, [](Config& c) { return &c.Default.LogLevel; }},
    {"default.identity-provider", FieldType::Text, std::nullopt, [](Config& c) { return &c.Default.IdentityProvider; }},
    {"default.org-name", FieldType::Text, std::nullopt, [](Config& c) { return &c.Default.OrganizationName; }},
    {"default.skip-auto-login", FieldType::Bool, std::nullopt, nullptr, [](Config& c) { return &c.Default.SkipAutoLogin; }},
    {"default.skip-version-check", FieldType::Bool, std::nullopt, nullptr, [](Config& c) { return &c.Default.SkipVersionCheck; }},
    {"default.social-login", FieldType::Text, std::nullopt, [](Config& c) { return &c.Default.SocialLogin; }},
    {"default.use-refresh-token", FieldType::Bool, Value::OfBool(true), nullptr, [](Config& c) { return &c.Default.UseRefreshToken; }},
    {"default.url-opener", FieldType::Text, std::nullopt, [](Config& c) { return &c.Default.URLOpener; }},
    {"develop.vertex.project", FieldType::Text, std::nullopt, [](Config& c) { return &c.Develop.Vertex.Project; }},
    {"develop.vertex.region", FieldType::Text, std::nullopt, [](Config& c) { return &c.Develop.Vertex.Region; }},
    {"output.color.fail", FieldType::Text, std::nullopt, [](Config& c) { return &c.Output.Color.Fail; }},
    {"output.color.pass", FieldType::Text, std::nullopt, [](Config& c) { return &c.Output.Color.Pass; }},
    {"output.color.warn", FieldType::Text, std::nullopt, [](Config& c) { return &c.Output.Color.Warn; }},
    {"output.color.info", FieldType::Text, std::nullopt, [](Config& c) { return &c.Output.Color.Info; }},
    {"output.color.highlight", FieldType::Text, std::nullopt, [](Config& c) { return &c.Output.Color.Highlight; }},
    {"output.color.secondary", FieldType::Text, std::nullopt, [](Config& c) { return &c.Output.Color.Secondary; }},
    {"output.color.special", FieldType::Text, std::nullopt, [](Config& c) { return &c.Output.Color.Special; }},
    {"output.silent", FieldType::Bool, std::nullopt, nullptr, [](Config& c) { return &c.Output.Silent; }},
    {"platform.api", FieldType::Text, Value::OfText(endpoints::kDefaultAPI), [](Config& c) { return &c.Platform.API; }},
    {"platform.audience", FieldType::Text, Value::OfText(endpoints::kDefaultAudience), [](Config& c) { return &c.Platform.Audience; }},
    {"platform.console", FieldType::Text, Value::OfText(endpoints::kDefaultConsole), [](Config& c) { return &c.Platform.Console; }},
    {"platform.issuer", FieldType::Text, Value::OfText(endpoints::kDefaultIssuer), [](Config& c) { return &c.Platform.Issuer; }},
    {"platform.registry", FieldType::Text, Value::OfText(endpoints::kDefaultRegistry), [](Config& c) { return &c.Platform.Registry; }},
  };
  // clang-format on
  return fields;
}

const Field* FindField(std::string_view lowerKey) {
  for (const Field& f : Fields())
    if (lowerKey == f.key) return &f;
  return nullptr;
}

Value DefaultOf(const Field& f) {
  if (f.builtin) return *f.builtin;
  switch (f.type) {
    case FieldType::Bool: return Value::OfBool(false);
    case FieldType::Duration: return Value::OfDuration(Duration(0));
    case FieldType::Text: break;
  }
  return Value::OfText("");
}

Value Merged(const Field& f) {
  Store& s = store();
  const Layers& l = s.layers;
  if (auto it = l.overrides.find(f.key); it != l.overrides.end()) return it->second.value;
  if (auto it = s.flags.find(f.key); it != s.flags.end() && it->second->changed)
    return Value::OfText(it->second->value->String());
  if (auto env = envValue(f.key)) return *env;
  if (auto it = l.overlay.find(f.key); it != l.overlay.end()) return it->second;
  if (auto it = l.file.find(f.key); it != l.file.end()) return it->second;
  return DefaultOf(f);
}

Origin OriginOf(const Field& f) {
  const Store& s = store();
  const Layers& l = s.layers;
  if (auto it = l.overrides.find(f.key); it != l.overrides.end())
    return it->second.ofOverlay ? Origin::OverlayRepair : Origin::Running;
  if (auto it = s.flags.find(f.key); it != s.flags.end() && it->second->changed) return Origin::Flag;
  if (envValue(f.key)) return Origin::Environment;
  if (l.overlay.count(f.key)) return Origin::Overlay;
  if (l.file.count(f.key)) return Origin::File;
  return Origin::Default;
}

std::string SourceOf(const Field& f) {
  const Store& s = store();
  switch (OriginOf(f)) {
    case Origin::Running: return "a value set while running";
    case Origin::Flag: return "the flag --" + s.flags.at(f.key)->name;
    case Origin::Environment: return "the environment variable " + envName(f.key);
    case Origin::OverlayRepair:
    case Origin::Overlay: return "the working folder's file " + s.overlayUsed;
    case Origin::File: return "the file " + s.fileUsed;
    case Origin::Default: break;
  }
  return "the built-in default";
}

bool IsEndpointKey(std::string_view lowerKey) {
  return std::find(std::begin(kEndpointKeys), std::end(kEndpointKeys), lowerKey) != std::end(kEndpointKeys);
}

// A repair takes the place of the merged value, and stands for the working
// folder's file when that value did.
void SetOverride(const std::string& key, Value v) {
  const Origin from = OriginOf(*FindField(key));
  store().layers.overrides[key] = Override{std::move(v), from == Origin::OverlayRepair || from == Origin::Overlay};
}

std::vector<std::string> KnownKeys() {
  std::set<std::string> keys;
  for (const Field& f : Fields()) keys.insert(f.key);
  for (const auto& [k, v] : store().layers.file) keys.insert(k);
  for (const auto& [k, v] : store().layers.overrides) keys.insert(k);
  for (const auto& [k, v] : store().flags) keys.insert(k);
  return {keys.begin(), keys.end()};
}

}  // namespace internal

// ---- the public operations ----

InitResult Init(const std::string& path) {
  Store& s = store();
  std::call_once(s.once, [&] { initOnce(path); });
  InitResult r;
  r.hard = s.hard;
  if (!s.warningTaken) {
    r.warning = s.warning;
    s.warningTaken = true;
  }
  return r;
}

bool Initialized() { return store().initialized; }


Result<Config> Decode() {
  if (!Initialized()) return NewError("config is accessed before being initialized");
  return decodeRecord();
}

Config Values() {
  auto c = Decode();
  if (!c.ok()) AbortWith(c.error());
  return *std::move(c);
}

namespace {

Setting settingOf(const Field& f, Config& rec) {
  switch (f.type) {
    case FieldType::Text: return Setting(*f.text(rec));
    case FieldType::Bool: return Setting(*f.boolean(rec));
    case FieldType::Duration: return Setting(FormatDuration(*f.duration(rec)));
  }
  return Setting(std::string());
}

}  // namespace

std::optional<Setting> Get(std::string_view key) {
  if (!Initialized()) return std::nullopt;
  const Field* f = internal::FindField(gotext::ToLower(key));
  if (!f) return std::nullopt;
  Config rec = decodeRecord();
  return settingOf(*f, rec);
}

Status Set(std::string_view key, std::string_view value) {
  std::string lower = gotext::ToLower(key);
  if (!Get(lower)) return invalidProperty(key);
  auto& overrides = store().layers.overrides;
  std::optional<Override> previous;
  if (auto it = overrides.find(lower); it != overrides.end()) previous = it->second;
  overrides[lower] = Override{Value::OfText(std::string(value))};
  // Refused for its own value, or while a note stands; another key's
  // refused value does not stop this one's mending.
  internal::Findings found = internal::Validate();
  std::vector<std::string> problems = found.notes;
  for (const internal::Refused& r : found.refused)
    if (r.key == lower) problems.push_back(r.problem);
  if (!problems.empty()) {
    if (previous) overrides[lower] = *previous;
    else overrides.erase(lower);
    return endpoints::Refusal(problems);
  }
  return OkStatus();
}

Status Unset(std::string_view key) {
  std::string lower = gotext::ToLower(key);
  if (!Get(lower)) return invalidProperty(key);
  store().layers.overrides[lower] = Override{internal::DefaultOf(*internal::FindField(lower))};
  return OkStatus();
}

namespace {

// Runs `fn` over the user's own layers: the working folder's file and the
// values standing for it set aside, the user's own values in their normal
// forms as they would have been without it. The store is the process's
// one and only its own flow uses it, so the layers are swapped for the
// while.
template <class Fn>
auto withOwnLayers(Fn fn) {
  Layers& layers = store().layers;
  Layers own{layers.file, {}, {}};
  for (const auto& [key, o] : layers.overrides)
    if (!o.ofOverlay) own.overrides[key] = o;
  std::swap(layers, own);
  auto result = fn();
  std::swap(layers, own);
  return result;
}

YNode* leafAt(YNode& tree, std::string_view key) {
  YNode* at = &tree;
  for (const std::string& segment : gotext::Split(key, "."))
    if (!(at = at->Find(segment))) return nullptr;
  return at;
}

// A merged value as the file would hold it.
YNode valueNode(const Value& v) {
  YNode n;
  switch (v.kind) {
    case Value::Bool: n.kind = YNode::Bool, n.boolean = v.boolean; return n;
    case Value::Int: n.kind = YNode::Int, n.scalar = v.text; return n;
    case Value::Float: n.kind = YNode::Float, n.scalar = v.text; return n;
    case Value::Complex: n.kind = YNode::Map; return n;
    case Value::Text:
    case Value::Dur: break;
  }
  return textNode(internal::AsText(v));
}

// The record as a tree, with each value refused as it was given: the
// record holds a default in its place, which neither `config view` nor
// `config save` may pass off as the user's.
YNode shownTree() {
  const std::vector<internal::Refused> refused = internal::Validate().refused;  // the normal forms first
  Config c = decodeRecord();
  YNode tree = recordTree(c);
  for (const internal::Refused& r : refused)
    if (YNode* leaf = leafAt(tree, r.key)) *leaf = valueNode(internal::Merged(*internal::FindField(r.key)));
  return tree;
}

}  // namespace

Result<std::string> MarshalYaml() {
  if (!Initialized()) return NewError("config is accessed before being initialized");
  return internal::EmitYaml(shownTree(), false);
}

Status Save(const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::string target, OwnFile(path));
  if (!Initialized()) return NewError("config is accessed before being initialized");
  ZOLVA_ASSIGN_OR_RETURN(std::string text, internal::EmitYaml(withOwnLayers(shownTree), false));
  return writeTarget(target, text);
}

Status Write(std::string_view bytes, const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::string target, OwnFile(path));
  return writeTarget(target, bytes);
}

Status SaveDefaults(const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::string target, OwnFile(path));
  Config c;
  for (const Field& f : internal::Fields()) {
    Value v = internal::DefaultOf(f);
    switch (f.type) {
      case FieldType::Text: *f.text(c) = internal::AsText(v); break;
      case FieldType::Bool: *f.boolean(c) = v.boolean; break;
      case FieldType::Duration: *f.duration(c) = Duration(v.integer); break;
    }
  }
  ZOLVA_ASSIGN_OR_RETURN(std::string text, internal::EmitYaml(recordTree(c), false));
  return writeTarget(target, text);
}

namespace {

// Reads the target as a general mapping (a missing file is an empty one).
Result<YNode> readMapping(const std::string& target) {
  if (!files::Exists(target)) {
    YNode empty;
    empty.kind = YNode::Map;
    return empty;
  }
  ZOLVA_ASSIGN_OR_RETURN(std::string text, files::ReadBounded(target, files::kMaxSettingsFileBytes, confinementOf(target)));
  return internal::ParseYaml(text, target);
}

// A key holding a NUL or another control byte cannot be written back as it
// was read; the file is left alone rather than rewritten with it changed.
Status refuseControlKeys(const YNode& node, const std::string& target) {
  for (const internal::YEntry& e : node.map) {
    const std::string& k = e.first;
    const YNode& v = e.second;
    if (std::any_of(k.begin(), k.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
      return configError(Error(), fmt::format("refusing to rewrite {}: the key {} holds a control character",
                                              target, gotext::Quote(k)));
    }
    ZOLVA_RETURN_IF_ERROR(refuseControlKeys(v, target));
  }
  for (const YNode& item : node.seq) ZOLVA_RETURN_IF_ERROR(refuseControlKeys(item, target));
  return OkStatus();
}

// Removes every entry the reader takes for `lowerKey` (flatten): a nested
// spelling, a dotted one ("default.group: x" at the root), one in another
// case, each of them as often as it is written; and every mapping that the
// removal left empty. Whether anything was removed.
bool removeSpellings(YNode& mapping, const std::string& prefix, const std::string& lowerKey) {
  bool removed = false;
  for (auto it = mapping.map.begin(); it != mapping.map.end();) {
    const std::string key = prefix.empty() ? gotext::ToLower(it->first) : prefix + "." + gotext::ToLower(it->first);
    if (key == lowerKey) {
      it = mapping.map.erase(it);
      removed = true;
      continue;
    }
    YNode& value = it->second;
    if (value.kind == YNode::Map && gotext::HasPrefix(lowerKey, key + ".") && removeSpellings(value, key, lowerKey)) {
      removed = true;
      if (value.map.empty()) {
        it = mapping.map.erase(it);
        continue;
      }
    }
    ++it;
  }
  return removed;
}

// The anchors of the sections on a key's path, as a set finds them.
struct Anchoring {
  std::string anchor;
  int origin = 0;
};
std::vector<Anchoring> sectionAnchors(YNode& root, const std::vector<std::string>& segments) {
  std::vector<Anchoring> out;
  YNode* at = &root;
  for (size_t i = 0; i + 1 < segments.size() && (at = at->Find(segments[i])) && at->kind == YNode::Map; ++i)
    out.push_back({at->alias.empty() ? at->anchor : "", at->alias.empty() ? at->origin : 0});
  return out;
}

// A change of one key takes the place of every spelling of it, so the
// entry written is the one the reader uses; it is written nested, in lower
// case.
Status editKey(const std::string& path, std::string_view key, const std::optional<Setting>& set) {
  ZOLVA_ASSIGN_OR_RETURN(std::string named, KeyFile(path));
  // As writeTarget's: the steps on where `named` leads are steps on it.
  ZOLVA_ASSIGN_OR_RETURN(files::ActingAs as, files::ActingAs::For(named));
  ZOLVA_ASSIGN_OR_RETURN(std::string target, writablePath(named));
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd lock, lockForChange(target, confinementOf(named)));
  ZOLVA_ASSIGN_OR_RETURN(YNode root, readMapping(target));
  ZOLVA_RETURN_IF_ERROR(refuseControlKeys(root, named));
  const std::string lower = gotext::ToLower(key);
  const auto segments = gotext::Split(lower, ".");
  const std::vector<Anchoring> anchored = sectionAnchors(root, segments);
  const bool removed = removeSpellings(root, "", lower);
  if (!set && !removed) return OkStatus();  // the file is left byte for byte
  if (set) {
    YNode* at = &root;
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
      YNode* next = at->Find(segments[i]);
      if (!next) {
        at->map.emplace_back(segments[i], YNode{});
        next = &at->map.back().second;
      }
      if (next->kind != YNode::Map) {
        *next = YNode();
        next->kind = YNode::Map;
      }
      // A section the removal emptied is the one filled again.
      if (i < anchored.size() && next->anchor.empty() && next->origin == 0)
        next->anchor = anchored[i].anchor, next->origin = anchored[i].origin;
      at = next;
    }
    at->map.emplace_back(segments.back(), settingNode(*set));
  }
  ZOLVA_ASSIGN_OR_RETURN(std::string text, internal::EmitYaml(root, true));
  return writeResolved(target, named, text);
}

}  // namespace

Status SaveKey(const std::string& path, std::string_view key) {
  auto value = Get(key);
  if (!value) return invalidProperty(key);
  return editKey(path, key, value);
}

Status SaveKeyValue(const std::string& path, std::string_view key, std::string_view text) {
  auto value = Get(key);
  if (!value) return invalidProperty(key);
  if (std::holds_alternative<bool>(*value))
    return configError(Error(), fmt::format("property {} does not take a string", gotext::Quote(key)));
  return editKey(path, key, Setting(std::string(text)));
}

Status UnsetKey(const std::string& path, std::string_view key) {
  if (!Get(key)) return invalidProperty(key);
  return editKey(path, key, std::nullopt);
}

std::vector<Error> Reset() {
  std::vector<Error> failures;
  for (const auto& path : DefaultConfigPaths()) {
    // The helper's own text names the path and what was refused.
    if (Status removed = files::RemoveConfined(path, confinementOf(path)); !removed.ok())
      failures.push_back(removed.error());
  }
  return failures;
}

Result<std::string> UserConfigDir() { return userConfigDir(); }

Result<std::string> DefaultFile() {
  ZOLVA_ASSIGN_OR_RETURN(std::string dir, userConfigDir());
  return dir + "/zolva/" + kFileName;
}

std::vector<std::string> DefaultConfigPaths() {
  if (!store().candidates.empty()) return store().candidates;
  // Before Init (or when it failed early) the same three paths, computed now.
  std::vector<std::string> paths{cleanAbs("zolva/" + std::string(kFileName))};
  if (auto dir = userConfigDir(); dir.ok()) paths.push_back(cleanAbs(*dir + "/zolva/" + kFileName));
  if (auto home = homeDir(); home.ok()) paths.push_back(cleanAbs(*home + "/.zolvane/" + kFileName));
  return paths;
}

std::string FileUsed() { return store().fileUsed; }

std::string OverlayFile() { return store().overlayUsed; }

namespace {

// The platform keys a child is given, with the values in effect.
std::vector<std::pair<std::string, std::string>> childEndpoints(const PlatformConfig& p) {
  return {{"api", p.API}, {"issuer", p.Issuer}, {"audience", p.Audience}, {"console", p.Console}, {"registry", p.Registry}};
}

}  // namespace

std::vector<std::string> ChildArguments() {
  if (!Initialized()) return {};
  Result<Config> c = Decode();
  if (!c.ok()) return {};
  std::vector<std::string> args;
  if (!FileUsed().empty()) args.push_back("--config=" + FileUsed());
  for (const auto& [flag, value] : childEndpoints(c->Platform)) args.push_back(fmt::format("--{}={}", flag, value));
  return args;
}

std::vector<std::pair<std::string, std::string>> ChildEnvironment() {
  if (!Initialized()) return {};
  Result<Config> c = Decode();
  if (!c.ok()) return {};
  std::vector<std::pair<std::string, std::string>> env;
  if (!FileUsed().empty()) env.emplace_back("ZOLVA_CONFIG", FileUsed());
  for (const auto& [key, value] : childEndpoints(c->Platform)) env.emplace_back(envName("platform." + key), value);
  return env;
}

bool LoadedFromCurrentDir() { return !store().overlayUsed.empty(); }

bool IsOverlayKey(std::string_view key) { return internal::IsOverlayKey(gotext::ToLower(key)); }

Result<std::string> OwnFile(const std::string& named) {
  ZOLVA_ASSIGN_OR_RETURN(std::string target, namedOwnFile(named));
  if (!target.empty()) return target;
  return DefaultFile();
}

Result<std::string> KeyFile(const std::string& named) {
  ZOLVA_ASSIGN_OR_RETURN(std::string target, namedOwnFile(named));
  if (!target.empty()) return target;
  if (!FileUsed().empty()) return FileUsed();
  return DefaultFile();
}

bool OverlayHolds(std::string_view key) { return store().layers.overlay.count(gotext::ToLower(key)) > 0; }

std::vector<std::string> InvalidKeys() {
  if (!Initialized()) return {};
  std::set<std::string> valid;
  for (const Field& f : internal::Fields()) {
    std::string key = f.key;
    valid.insert(key);
    for (size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', dot + 1))
      valid.insert(key.substr(0, dot));
  }
  std::vector<std::string> invalid;
  for (const auto& key : internal::KnownKeys())
    if (!valid.count(key)) invalid.push_back(key);
  return invalid;
}

bool RequiredEndpointsValid() {
  if (!Initialized()) return false;
  Config c = Values();
  // A value that is no endpoint is never looked up as if it were one.
  for (const std::string* url : {&c.Platform.API, &c.Platform.Issuer})
    if (!util::IsValidURL(*url) || !util::DomainLookup(*url).ok()) return false;
  return true;
}

std::vector<std::string> SettingProblems() {
  std::vector<std::string> problems;
  if (Initialized())
    for (internal::Refused& r : internal::Validate().refused) problems.push_back(std::move(r.problem));
  std::vector<std::string> variables = endpoints::VariableProblems();
  problems.insert(problems.end(), variables.begin(), variables.end());
  return problems;
}

Error SettingRefusal() { return endpoints::Refusal(SettingProblems()); }

std::vector<std::string> RefusedKeys() {
  std::vector<std::string> keys;
  if (Initialized())
    for (internal::Refused& r : internal::Validate().refused) keys.push_back(std::move(r.key));
  return keys;
}

bool NoColor() { return ui::NoColor(); }

std::string TermForegroundRGB() { return ""; }

Status BindFlag(std::string_view key, cli::Flag* flag) {
  if (!flag) return NewError("flag for key " + std::string(key) + " is not defined");
  store().flags[gotext::ToLower(key)] = flag;
  return OkStatus();
}

const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (const Field& f : internal::Fields()) k.push_back(f.key);
    return k;
  }();
  return keys;
}

void ResetForTest() {
  Store& s = store();
  s.~Store();
  new (&s) Store();
}

}  // namespace zolva::config
