#include "develop/attach/memory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "base/user_folder.h"
#include "base/json_bounded.h"
#include "frame/style.h"

namespace zolva::develop::attach {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr files::Purpose kFolderWhat = {"cache folder", files::kCacheElsewhere};

std::string DefaultMemoryPath() {
  std::string base;
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c == '/') {
    base = c;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.cache";
  } else {
    return "";
  }
  return (fs::path(base) / "zolva" / "develop-sessions.json").string();
}

std::map<std::string, SessionMemory> loadMemory(const std::string& path) {
  std::map<std::string, SessionMemory> out;
  if (path.empty()) return out;
  // Another user's file (or one in their folder) is no memory of ours.
  auto data = files::ReadUserFile(path, files::kMaxSettingsFileBytes, "session memory", kFolderWhat);
  if (!data.ok()) return out;
  json j = boundedjson::ParseOrDiscarded(*data);
  if (!j.is_object()) return out;
  for (auto& [name, v] : j.items()) {
    if (!v.is_object()) continue;
    SessionMemory m;
    if (v.contains("attaches") && v["attaches"].is_number_integer()) m.Attaches = v["attaches"].get<int64_t>();
    if (v.contains("pty") && v["pty"].is_number_unsigned()) m.PTY = v["pty"].get<uint32_t>();
    if (v.contains("at") && v["at"].is_string()) {
      if (auto t = ParseRFC3339(v["at"].get<std::string>()); t.ok()) m.At = Time(t->UTC());
    }
    out[name] = m;
  }
  return out;
}

Status updateMemory(const std::string& path, const std::string& name, Time at,
                    const std::function<void(SessionMemory&)>& edit) {
  if (path.empty()) return OkStatus();
  auto all = loadMemory(path);
  SessionMemory& m = all[name];
  edit(m);
  m.At = at;
  if (all.size() > kMemorySessions) {
    std::vector<std::pair<Time, std::string>> byAge;
    for (auto& [n, r] : all) byAge.push_back({r.At, n});
    std::sort(byAge.begin(), byAge.end(), [](auto& a, auto& b) { return a.first > b.first; });
    for (size_t i = kMemorySessions; i < byAge.size(); ++i) all.erase(byAge[i].second);
  }
  json j = json::object();
  for (auto& [n, r] : all) {
    json v = json::object();
    v["attaches"] = r.Attaches;
    if (r.PTY) v["pty"] = r.PTY;
    v["at"] = FormatRFC3339Nano(TimeFromSys(std::chrono::time_point_cast<std::chrono::nanoseconds>(r.At)));
    j[n] = v;
  }
  std::error_code ec;
  fs::path dir = fs::path(path).parent_path();
  if (!dir.empty()) {
    const bool existed = fs::exists(dir, ec);
    ZOLVA_RETURN_IF_ERROR(files::EnsureUserFolder(dir.string(), 0700, kFolderWhat));
    if (!existed) ZOLVA_RETURN_IF_ERROR(files::ChmodConfined(dir.string(), 0700, files::Confinement::UserOwn()));
  }
  return files::WriteFileAtomicPrefixed(path, j.dump(), ".develop-sessions-", 0600, files::Confinement::UserOwn());
}

std::string Done(const Look& l, std::string_view text) {
  if (!l.On) return std::string(text);
  if (l.Colour) return style::Pass("✓").str() + " " + std::string(text);
  return "✓ " + std::string(text);
}

std::string Under(const Look& l) {
  if (!l.On) return "  ";
  return "  " + Detail(l, "│") + " ";
}

std::string Name(const Look& l, std::string_view text) {
  return l.Colour ? style::New({style::Bold()}).Paint(text).str() : std::string(text);
}

std::string Detail(const Look& l, std::string_view text) {
  // Faint: SGR 2, which the shared styles do not offer.
  return l.Colour ? "\x1b[2m" + std::string(text) + "\x1b[22m" : std::string(text);
}

std::string Key(const Look& l, std::string_view text) {
  return l.Colour ? style::New({style::Adaptive(style::HighlightColor())}).Paint(text).str() : std::string(text);
}

std::string Selected(const Look& l, std::string_view text) { return Name(l, text); }

}  // namespace zolva::develop::attach
