/*
 * Prepares the four kinds of agent session (build, optimize, upgrade, validate) from one
 * SessionConfig. Each New...Client function has createClientRegistry make the tools and the state
 * they share, passes both to assemble for a client and a start request with the common fields,
 * then adds what its kind needs. The state reaches the build and container tools as well as the
 * client, which is how closing a session finds the containers those tools started. No stream is
 * opened here; that is left to Client::StartSession.
 */
#include "agent/client/kinds.h"

#include <set>
#include <sstream>

#include "agent/shared/progress.h"
#include "agent/tools/build_tools.h"
#include "agent/tools/context_files.h"
#include "agent/tools/search_tools.h"
#include "base/gotext.h"
#include "base/url.h"
#include "frame/endpoints.h"
#include "frame/version.h"
#include "images/dockerfile/parser.h"
#include "zolvane/platform/agent/v1alpha1/tarpen.pb.h"

namespace zolva::agent::client {

namespace {

// Gives an empty host if the built-in address does not parse.
std::string defaultRegistryHost() {
  auto u = ParseURL(endpoints::kDefaultRegistry);
  return u.ok() ? u->host : "";
}

// The line-by-line reading, for files our parser refuses.
std::vector<std::string> baseImagesByLine(const std::string& dockerfile) {
  std::vector<std::string> out;
  std::istringstream in(dockerfile);
  std::string line;
  while (std::getline(in, line)) {
    // A line above 64 KiB ends the reading; the images found before it are still returned.
    if (line.size() > 64 * 1024) break;
    std::string t = gotext::TrimSpace(line);
    if (t.empty() || t[0] == '#') continue;
    if (!gotext::HasPrefix(gotext::ToUpper(t), "FROM ")) continue;
    std::istringstream words(t);
    std::string w;
    words >> w;  // FROM
    while (words >> w) {
      // Flags come before the image: "FROM --platform=linux/amd64 golang:1.22 AS build" skips one
      // word and gives "golang:1.22". The break then keeps "AS build" out.
      if (gotext::HasPrefix(w, "--")) continue;
      if (w != "scratch") out.push_back(w);
      break;
    }
  }
  return out;
}

}  // namespace

// Returns the images in file order, without "scratch", which names no image. Repeats are not
// removed. A file the parser refuses is still read by line, so its images become known to the
// session too.
std::vector<std::string> baseImages(const std::string& dockerfile) {
  if (dockerfile.empty()) return {};
  auto parsed = dockerfile::Parse(dockerfile);
  if (!parsed.ok()) return baseImagesByLine(dockerfile);
  std::vector<std::string> out;
  for (const auto& ins : parsed->Instructions) {
    if (ins.Keyword != "FROM" || ins.Args.empty()) continue;
    if (ins.Args[0] != "scratch") out.push_back(ins.Args[0]);
  }
  return out;
}

// An empty `registryDomain` falls back to the default host. The returned state has to be the one
// given to the tools, since the client stops containers through it.
SessionTools createClientRegistry(const SessionConfig& cfg, tools::BuildCallback callback,
                                  std::optional<docker::DockerBuildFlags> flags, bool withBuildArgs) {
  auto state = std::make_shared<tools::SessionState>(cfg.registryDomain.empty() ? defaultRegistryHost()
                                                                                : cfg.registryDomain);
  if (!cfg.externalRegistry.empty()) state->SetExternalRegistry(cfg.externalRegistry);
  // Done before the tools exist, so the first tool call already finds the base images registered.
  for (const auto& image : baseImages(cfg.dockerfile)) state->RegisterBaseImage(image);

  auto reg = std::make_shared<tools::Registry>();
  const std::string& root = cfg.contextRoot;
  reg->Register(std::make_shared<tools::ListContextFilesTool>(root));
  reg->Register(std::make_shared<tools::ReadContextFileTool>(root));
  reg->Register(std::make_shared<tools::EditContextFileTool>(root));
  reg->Register(std::make_shared<tools::StatContextFileTool>(root));
  std::map<std::string, std::string> args;
  if (withBuildArgs && cfg.buildArgs) args = *cfg.buildArgs;
  reg->Register(std::make_shared<tools::BuildDockerfileTool>(root, std::move(callback), state, std::move(flags),
                                                             std::move(args)));
  reg->Register(std::make_shared<tools::RunCommandTool>(nullptr, state));
  reg->Register(std::make_shared<tools::ExecInContainerTool>(nullptr, state));
  reg->Register(std::make_shared<tools::StopContainerTool>(nullptr, state));
  // The names of the tools registered above, which are bound to this session's root or state.
  // Default tools of the same name are left out so that they cannot take the place of these;
  // another bound tool needs its name here as well.
  static const std::set<std::string> kBound = {"list_context_files", "read_context_file", "edit_context_file",
                                               "stat_context_file",  "build_dockerfile",  "run_command",
                                               "exec_in_container",  "stop_container"};
  for (const auto& tool : tools::DefaultRegistry().List()) {
    if (!kBound.count(tool->Name())) reg->Register(tool);
  }
  // Searching needs a group and a registry client, and is not offered when the session works with
  // an external registry.
  if (!cfg.groupID.empty() && cfg.registryClient && cfg.externalRegistry.empty()) {
    reg->Register(std::make_shared<tools::SearchRegistryTool>(cfg.groupID, cfg.registryClient));
    reg->Register(std::make_shared<tools::SearchImageTagsTool>(cfg.groupID, cfg.registryClient));
  }
  return {reg, state};
}

// Prints only without a progress sink: Session::Run sends the sink the same message itself.
void defaultProgressFunc(const std::string& phase, int, int, const std::string& msg) {
  if (!msg.empty() && !shared::CurrentProgressSink()) shared::UserMessage("[{}] {}\n", phase, msg);
}

namespace {

// Sets only what the four kinds have in common. The tools are missing from the request on purpose:
// StartSession declares them from the client's registry.
Result<Assembled> assemble(const SessionConfig& cfg, SessionTools st, pb::SessionType type) {
  auto client = Client::New(cfg.serverAddr, cfg.credential, st.registry);
  if (!client.ok()) return Wrap(client.error(), "failed to create client");
  (*client)->progress = defaultProgressFunc;
  (*client)->state = st.state;
  Assembled out{std::move(*client), std::make_shared<pb::StartSessionRequest>()};
  out.start->set_type(type);
  out.start->set_dockerfile_content(cfg.dockerfile);
  out.start->set_group_id(cfg.groupID);
  out.start->set_external_registry(cfg.externalRegistry);
  out.start->set_client_version(version::GetInfo().GitVersion);
  return out;
}

// Tells the server the arguments, while createClientRegistry gives them to the build tool; a kind
// that uses them needs both.
void setBuildArgs(pb::StartSessionRequest& start, const SessionConfig& cfg) {
  if (!cfg.buildArgs) return;
  for (const auto& [k, v] : *cfg.buildArgs) (*start.mutable_build_args())[k] = v;
}

}  // namespace

// The only kind that hands the build tool a callback and Docker flags, and that can resume an
// earlier session.
Result<Assembled> NewBuildClient(const SessionConfig& cfg, const BuildOptions& opts) {
  ZOLVA_ASSIGN_OR_RETURN(Assembled a, assemble(cfg, createClientRegistry(cfg, opts.buildCallback, opts.flags, true),
                                               pb::SESSION_TYPE_BUILD));
  a.start->set_tag(opts.tag);
  setBuildArgs(*a.start, cfg);
  a.start->set_resume(opts.resume);
  a.start->set_non_interactive(opts.nonInteractive);
  a.client->userInput = opts.userInput;
  return a;
}

// Sets no input callback, so a question from the server gets its first suggestion, or an error
// text if it has none.
Result<Assembled> NewOptimizeClient(const SessionConfig& cfg, const std::vector<std::string>& optimizers) {
  ZOLVA_ASSIGN_OR_RETURN(Assembled a, assemble(cfg, createClientRegistry(cfg, nullptr, std::nullopt, true),
                                               pb::SESSION_TYPE_OPTIMIZE));
  for (const auto& o : optimizers) a.start->add_optimizers(o);
  setBuildArgs(*a.start, cfg);
  return a;
}

Result<Assembled> NewUpgradeClient(const SessionConfig& cfg, bool dryRun, bool nonInteractive,
                                   UserInputFunc userInput) {
  ZOLVA_ASSIGN_OR_RETURN(Assembled a, assemble(cfg, createClientRegistry(cfg, nullptr, std::nullopt, true),
                                               pb::SESSION_TYPE_UPGRADE));
  setBuildArgs(*a.start, cfg);
  a.start->set_dry_run(dryRun);
  a.start->set_non_interactive(nonInteractive);
  a.client->userInput = std::move(userInput);
  return a;
}

// Build arguments are left out on both sides: the tool gets none because of the `false`, and the
// request does not mention them.
Result<Assembled> NewValidateClient(const SessionConfig& cfg, int32_t level) {
  ZOLVA_ASSIGN_OR_RETURN(Assembled a, assemble(cfg, createClientRegistry(cfg, nullptr, std::nullopt, false),
                                               pb::SESSION_TYPE_VALIDATE));
  a.start->set_validation_level(level);
  return a;
}

}  // namespace zolva::agent::client
