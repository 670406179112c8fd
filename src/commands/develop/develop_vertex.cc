// claude's route in a new session: Vertex AI in a Google Cloud project, or
// the Anthropic API, from Claude Code's own settings, the develop.vertex
// configuration, a Claude login here or held by the plane, and the Google
// credentials and gcloud configuration; plus the saved route of the menu.
#include "commands/develop/develop_vertex.h"

#include <cstdlib>
#include <future>
#include <sstream>

#include "base/gotext.h"
#include "commands/develop/develop.h"
#include "develop/forwarding/consent.h"
#include "develop/laptop/claude.h"
#include "develop/tree/root.h"
#include "frame/config.h"
#include "signin/googleadc/googleadc.h"

namespace zolva::commands::develop {
namespace {

// Decides whether a new claude session goes to Vertex AI or to the Anthropic API, and serves the
// menu that shows and changes that choice. newClaudeVertex reads Claude Code's settings and hands
// them to routeWith, which tries its sources in a fixed order and stops at the first that settles
// the route. vertexSetup reads the same sources for the menu's defaults, and its Save publishes
// the pair in savedVertex, which vertexConfig consults before the configuration. The hooks on
// developImpl, when set, replace the real environment, settings and credentials.
constexpr size_t kMaxINILine = 64 * 1024;

// An unset variable and an empty one both come back as "", so callers test for emptiness alone.
std::string processEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A failure of `validateVertex` for the pair.
Status validVertex(const std::string& project, const std::string& region) {
  return forwarding::ValidateVertex(dv::VertexOf(project, region).get());
}

// What a Vertex AI row decides: the route with its message, or the failure.
Result<claudeRouteResult> vertexRoute(const std::string& project, const std::string& region,
                                      const std::string& source) {
  // A bad pair fails with its source named, so the user knows which setting to change. It does not
  // fall through to the next source.
  if (Status valid = validVertex(project, region); !valid.ok())
    return Wrapf(valid.error(), "claude's Vertex AI route ({})", source);
  claudeRouteResult r;
  r.route = dv::VertexOf(project, region);
  // The values are cleaned for the printed message alone; the route above keeps them as given.
  r.message = fmt::format("claude: Vertex AI in {}/{} ({})", clean(project), clean(region), source);
  return r;
}

}  // namespace

// With "[core]", then "project = acme", a lookup of core and project sets inSection at the first
// line, splits the second at '=' and returns "acme". An empty value returns "" and ends the
// search, which a caller can't tell from a missing key.
std::string iniValue(std::string_view contents, std::string_view section, std::string_view key) {
  bool inSection = false;
  size_t at = 0;
  while (at <= contents.size()) {
    size_t end = contents.find('\n', at);
    // A last line without a newline ends at the end of the text, and the matching test at the
    // bottom of the loop then stops the scan.
    if (end == std::string_view::npos) end = contents.size();
    // One overlong line ends the whole lookup, even if the key would come later.
    if (end - at > kMaxINILine) return "";
    std::string line = gotext::TrimSpace(std::string(contents.substr(at, end - at)));
    at = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') {
      if (end == contents.size()) break;
      continue;
    }
    if (line.front() == '[' && line.back() == ']') {
      // The length is at least 2 here, because a lone "[" does not end in ']', so the subtraction
      // can't wrap. Spaces inside the brackets are trimmed, and "[ core ]" matches "core". Any
      // other header turns inSection off.
      inSection = gotext::TrimSpace(line.substr(1, line.size() - 2)) == section;
    } else if (inSection) {
      size_t eq = line.find('=');
      // The split is at the first '=', so "project = a=b" yields "a=b". A comment after a value is
      // not removed.
      if (eq != std::string::npos && gotext::TrimSpace(line.substr(0, eq)) == key)
        return gotext::TrimSpace(line.substr(eq + 1));
    }
    if (end == contents.size()) break;
  }
  return "";
}

std::string gcloudProject() {
  // The environment variable answers without touching a file; a value of blanks counts as unset.
  if (std::string p = gotext::TrimSpace(processEnv("CLOUDSDK_CORE_PROJECT")); !p.empty()) return p;
  std::string dir = processEnv("CLOUDSDK_CONFIG");
  if (dir.empty()) {
    std::string home = processEnv("HOME");
    if (home.empty()) return "";
    dir = home + "/.config/gcloud";
  }
  std::string name = gotext::TrimSpace(processEnv("CLOUDSDK_ACTIVE_CONFIG_NAME"));
  if (name.empty()) {
    // The active_config file matters when the environment names no configuration. A failure to
    // open or read it leaves name empty, and the name becomes "default", so the file read below is
    // config_default.
    if (auto root = tree::Root::Open(dir); root.ok()) {
      if (auto f = root->OpenRead("active_config", true); f.ok()) {
        if (auto text = tree::ReadAtMost(*f, kMaxINILine); text.ok()) name = gotext::TrimSpace(*text);
      }
    }
    if (name.empty()) name = "default";
  }
  // The file is read through the configurations folder alone: a name that
  // climbs out of it, or a link, reads nothing.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return "";
  auto root = tree::Root::Open(dir + "/configurations");
  if (!root.ok()) return "";
  auto file = root->OpenRead("config_" + name, false);
  if (!file.ok()) return "";
  // The file is read with a limit of 1 MiB, and a failure here gives "" like the ones above, so
  // callers see no project rather than an error.
  auto text = tree::ReadAtMost(*file, 1 << 20);
  if (!text.ok()) return "";
  return iniValue(*text, "core", "project");
}

Status saveVertexConfig(const std::string& project, const std::string& region) {
  if (Status s = config::SaveKeyValue("", "develop.vertex.project", project); !s.ok())
    return Wrap(s.error(), "saving develop.vertex.project");
  if (Status s = config::SaveKeyValue("", "develop.vertex.region", region); !s.ok())
    return Wrap(s.error(), "saving develop.vertex.region");
  return OkStatus();
}

vertexPair developImpl::vertexConfig() const {
  // A pair saved from the menu in this process comes first, so it takes effect at once. An empty
  // saved pair, as left by Clear, also counts and hides the hook and the configuration.
  if (auto saved = savedVertex.load()) return *saved;
  if (vertex) return vertex();
  if (!config::Initialized()) return {};
  auto values = config::Values();
  return {values.Develop.Vertex.Project, values.Develop.Vertex.Region};
}

Status developImpl::checkVertexConfig() const {
  vertexPair v = vertexConfig();
  // Without a project the region has no effect on this check. With one, an empty region is checked
  // as "global", the same fallback routeWith uses.
  if (v.project.empty()) return OkStatus();
  if (Status valid = validVertex(v.project, v.region.empty() ? "global" : v.region); !valid.ok()) {
    return WrapText(valid.error(), fmt::format("develop.vertex.project: {} (zolva config unset develop.vertex.project)",
                                               valid.error().Message()));
  }
  return OkStatus();
}

std::string developImpl::env(const std::string& name) const {
  // Here getenv is the member hook, not the C function; processEnv calls that one.
  if (getenv) return getenv(name);
  return processEnv(name.c_str());
}

claudeCodeReading developImpl::claudeCodeVertexReading() const {
  if (claudeCode) return claudeCode();
  laptop::Claude claude = laptop::NewClaude();
  claudeCodeReading r;
  // The error goes into r.err while the values are still returned, so one reading can hold both.
  // newClaudeVertex warns about the error and goes on with the values.
  auto [v, uses] = claude.ClaudeCodeVertexConfig(&r.err);
  r.vertex = {v.Project, v.Region, v.ProjectFrom};
  r.usesVertex = uses;
  return r;
}

bool developImpl::hasClaude(const Context& ctx) const {
  if (claudeLoggedIn) return claudeLoggedIn(ctx);
  return laptop::NewClaude().HasClaude(ctx);
}

// Asks whether a Claude login held by the plane can serve the session. It can't if there is no
// session client, if with.none is set, or if with.hosts names Claude's own hostname.
bool developImpl::ownerClaude(const Context& ctx) const {
  if (!sessions || with.none) return false;
  if (std::find(with.hosts.begin(), with.hosts.end(), forwarding::kClaudeHostname) != with.hosts.end()) return false;
  // The call is bounded to three seconds, so a slow plane can't hold up the session for long. A
  // timeout or error reads as no login, and routeWith moves on.
  auto [bounded, cancel] = WithTimeout(ctx, std::chrono::seconds(3));
  auto login = sessions->ClaudeAuth(bounded);
  cancel();
  return login.ok() && login->enrolled && login->valid;
}

std::pair<std::string, bool> developImpl::googleProject(const Context& ctx) const {
  if (adcProject) return adcProject(ctx);
  auto [bounded, cancel] = WithTimeout(ctx, std::chrono::seconds(5));
  auto adc = googleadc::Read(bounded);
  cancel();
  // The bool tells whether Google credentials were read, not whether a project was found. With no
  // credentials and a gcloud project "acme" the result is {"acme", false}.
  if (!adc.ok()) return {gcloudProject(), false};
  if (!adc->QuotaProject.empty()) return {adc->QuotaProject, true};
  return {gcloudProject(), true};
}

std::pair<std::string, std::string> developImpl::googleProjectFrom(const Context& ctx) const {
  if (adcProject) {
    auto [project, found] = adcProject(ctx);
    if (!project.empty()) return {project, "from your Google credentials"};
    return {};
  }
  auto [bounded, cancel] = WithTimeout(ctx, std::chrono::seconds(5));
  auto adc = googleadc::Read(bounded);
  cancel();
  // The quota project comes before gcloud's, as in googleProject, but the second value here is a
  // label for the menu. Missing credentials don't stop the gcloud lookup.
  if (adc.ok() && !adc->QuotaProject.empty()) return {adc->QuotaProject, "from your ADC quota project"};
  if (std::string p = gcloudProject(); !p.empty()) return {p, "from your gcloud config"};
  return {};
}

Result<claudeRouteResult> developImpl::routeWith(const Context& ctx, const claudeCodeReading& code) const {
  vertexPair configured = vertexConfig();
  auto first = [](std::initializer_list<std::string> values) {
    for (const auto& v : values)
      if (!v.empty()) return v;
    return std::string();
  };
  // The region is settled before the project, so each Vertex row below uses the same one. If
  // Claude Code does not use Vertex AI, a configured region beats CLOUD_ML_REGION, and "global" is
  // left when both are empty.
  std::string region = code.usesVertex ? first({code.vertex.Region, configured.region, "global"})
                                       : first({configured.region, env("CLOUD_ML_REGION"), "global"});
  // Once Claude Code's settings say Vertex AI, each way out of this block is a Vertex route or a
  // failure. A Claude login is not considered.
  if (code.usesVertex) {
    if (!code.vertex.Project.empty()) {
      std::string from = code.vertex.ProjectFrom.empty() ? "your Claude Code settings" : code.vertex.ProjectFrom;
      return vertexRoute(code.vertex.Project, region, "from " + from);
    }
    if (!configured.project.empty())
      return vertexRoute(configured.project, region, "your Claude Code uses Vertex AI; project from develop.vertex.project");
    // The found flag is ignored here because Vertex AI has already been chosen, so a project from
    // gcloud alone is enough.
    auto [project, found] = googleProject(ctx);
    if (!project.empty())
      return vertexRoute(project, region, "your Claude Code uses Vertex AI; project from your Google credentials");
    return zolva::Errorf(
        "claude: your Claude Code uses Vertex AI ({}) but names no project, and neither develop.vertex.project, your "
        "ADC's quota project, nor gcloud's core/project does: set ANTHROPIC_VERTEX_PROJECT_ID, or zolva config set "
        "develop.vertex.project PROJECT",
        "CLAUDE_CODE_USE_VERTEX");
  }
  if (!configured.project.empty()) return vertexRoute(configured.project, region, "from develop.vertex.project");
  // The local login is tested before the plane and Google lookups, which may wait up to three and
  // five seconds. The empty result has no message, so newClaudeVertex prints nothing for it.
  if (hasClaude(ctx)) return claudeRouteResult{};
  if (ownerClaude(ctx)) return claudeRouteResult{std::nullopt, "claude: the Anthropic API, from your Claude login held by Zolvane"};
  auto [project, found] = googleProject(ctx);
  // Here found must be true: a gcloud project without Google credentials does not switch a session
  // to Vertex AI.
  if (found && !project.empty())
    return vertexRoute(project, region, "no Claude login here; project from your Google credentials");
  return claudeRouteResult{
      std::nullopt,
      "claude: the Anthropic API, with nothing to send from this laptop yet: run claude and log in, or gcloud auth "
      "application-default login, then attach"};
}

Result<dv::Held<sv1::ClaudeVertex>> developImpl::newClaudeVertex(const Context& ctx) {
  claudeCodeReading code = claudeCodeVertexReading();
  // Unreadable settings bring a warning and not a failure, and routing goes on with what was read.
  if (code.err)
    Warnf("claude: skipping Claude Code settings this laptop could not read for its provider: {}\n",
          clean(code.err.Message()));
  ZOLVA_ASSIGN_OR_RETURN(claudeRouteResult route, routeWith(ctx, code));
  if (!route.message.empty()) Infof("{}\n", route.message);
  return route.route;
}

VertexDefaults vertexSetup::Defaults(const Context& ctx) const {
  VertexDefaults d;
  claudeCodeReading code = dev_->claudeCodeVertexReading();
  vertexPair configured = dev_->vertexConfig();
  // The project and region are chosen separately, so they may come from different sources, each
  // with its own label.
  if (code.usesVertex && !code.vertex.Project.empty()) {
    d.Project = code.vertex.Project;
    d.ProjectFrom = "from " + (code.vertex.ProjectFrom.empty() ? std::string("your Claude Code settings")
                                                               : code.vertex.ProjectFrom);
  } else if (!configured.project.empty()) {
    d.Project = configured.project;
    d.ProjectFrom = "from develop.vertex.project";
  } else {
    std::tie(d.Project, d.ProjectFrom) = dev_->googleProjectFrom(ctx);
  }
  if (code.usesVertex && !code.vertex.Region.empty()) {
    d.Region = code.vertex.Region;
    d.RegionFrom = "from your Claude Code settings";
  } else if (!configured.region.empty()) {
    d.Region = configured.region;
    d.RegionFrom = "from develop.vertex.region";
  } else if (std::string r = dev_->env("CLOUD_ML_REGION"); !r.empty()) {
    d.Region = r;
    d.RegionFrom = "from CLOUD_ML_REGION";
  }
  return d;
}

Status vertexSetup::Save(const std::string& project, const std::string& region) {
  Status saved = dev_->saveVertex ? dev_->saveVertex(project, region) : saveVertexConfig(project, region);
  // A failed write leaves savedVertex as it was, so this process doesn't act on a pair that was
  // reported as not saved.
  if (!saved.ok()) return saved;
  // The pair is replaced as one object, so a reader gets a project and region that were saved
  // together.
  dev_->savedVertex.store(std::make_shared<const vertexPair>(vertexPair{project, region}));
  return OkStatus();
}

std::pair<std::string, bool> vertexSetup::Saved() const {
  return {dev_->vertexConfig().project, dev_->claudeCodeVertexReading().usesVertex};
}

bool vertexSetup::NewSessionsVertex(const Context& ctx) const {
  auto route = dev_->routeWith(ctx, dev_->claudeCodeVertexReading());
  // A failure counts as Vertex AI because routeWith's errors all come from its Vertex rows: a
  // rejected pair, or Claude Code using Vertex AI with no project.
  return !route.ok() || route->route.has_value();
}

// An empty project reads as none configured. New sessions may still use Vertex AI if Claude Code's
// settings or the Google credentials lead there.
Status vertexSetup::Clear() { return Save("", ""); }

}  // namespace zolva::commands::develop
