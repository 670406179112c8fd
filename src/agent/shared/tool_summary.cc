// One-line summaries of tool calls, from the parameters the agent sent.
#include <optional>

#include "agent/shared/progress.h"
#include "base/json.h"
#include "base/json_bounded.h"

namespace zolva::agent::shared {
namespace {

using json = nlohmann::json;

// A member as text: a string's content, null as "", anything else its JSON
// text with the double quotes at its two ends removed.
std::optional<std::string> memberText(const json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_null()) return std::string();
  // Numbers, booleans, arrays and objects get here. 8080 stays 8080, and ["a","b"] keeps its
  // brackets and inner quotes, since the trim reaches only quotes at the very ends.
  std::string text = it->dump();
  size_t b = text.find_first_not_of('"');
  size_t e = text.find_last_not_of('"');
  return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

// A missing member, a null and an empty string all come back as "", which ToolSummary treats as
// having no detail.
std::string valueOf(const json& params, const char* name) { return memberText(params, name).value_or(""); }

// Keeps the order of `names`, not that of the JSON, and skips absent members:
// {"format":"json","image":"nginx"} asked for image, format gives "nginx json", and without the
// image just "json".
std::string joined(const json& params, std::initializer_list<const char*> names) {
  std::string out;
  for (const char* n : names) {
    auto v = memberText(params, n);
    if (!v) continue;
    if (!out.empty()) out += ' ';
    out += *v;
  }
  return out;
}

// True for an empty array as well, so callers that need an element test for emptiness themselves.
bool isStringList(const json& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    if (!e.is_string()) return false;
  }
  return true;
}

std::string commandDetail(const json& params) {
  auto it = params.find("command");
  if (it == params.end()) return "";
  // ["ls","-la"] becomes "ls -la". Anything else goes through memberText: a plain string is shown
  // as it is, and a mixed list such as [1,"a"] as its JSON text.
  if (isStringList(*it) && !it->empty()) {
    std::string out;
    for (const auto& e : *it) {
      if (!out.empty()) out += ' ';
      out += e.get<std::string>();
    }
    return out;
  }
  return valueOf(params, "command");
}

std::string apkindexDetail(const json& params) {
  // A "query" member wins whenever it is present, even when null or empty; only without it is the
  // first entry of "queries" shown.
  if (params.contains("query")) return valueOf(params, "query");
  auto it = params.find("queries");
  if (it == params.end() || !isStringList(*it) || it->empty()) return "";
  return (*it)[0].get<std::string>();
}

// Picks the parameters that best tell one call from another. A tool not listed here gives "", so
// its summary is the bare name; a new tool needs a line here to show more.
std::string detailOf(const std::string& tool, const json& p) {
  if (tool == "ask_user") return valueOf(p, "question");
  if (tool == "web_search" || tool == "search_registry") return valueOf(p, "query");
  if (tool == "run_command" || tool == "exec_in_container") return commandDetail(p);
  if (tool == "list_packages") return joined(p, {"image", "format"});
  if (tool == "compare_layers") return joined(p, {"comparison_type", "original_image", "migrated_image"});
  if (tool == "stop_container") return valueOf(p, "container_id");
  if (tool == "grep_build_logs") return valueOf(p, "pattern");
  if (tool == "search_apkindex") return apkindexDetail(p);
  if (tool == "build_dockerfile") return joined(p, {"image_type", "tag"});
  if (tool == "get_image_config" || tool == "get_image_history") return valueOf(p, "image");
  if (tool == "read_context_file" || tool == "stat_context_file" || tool == "edit_context_file") {
    return valueOf(p, "path");
  }
  if (tool == "list_context_files") return valueOf(p, "pattern");
  if (tool == "run_functional_test") return valueOf(p, "test_name");
  return "";
}

}  // namespace

std::string ToolSummary(const ProgressEvent& ev) {
  if (ev.ToolName.empty()) return "";
  if (ev.ToolParams.empty()) return ev.ToolName;
  json params = boundedjson::ParseOrDiscarded(ev.ToolParams);
  // Parameters that do not parse come back as a discarded value, which is not an object, so they
  // end here too and the name alone is shown. With good ones, run_command and
  // {"command":["ls","-la"]} give "run_command → ls -la".
  if (!params.is_object()) return ev.ToolName;
  std::string detail = detailOf(ev.ToolName, params);
  return detail.empty() ? ev.ToolName : ev.ToolName + " → " + detail;
}

}  // namespace zolva::agent::shared
