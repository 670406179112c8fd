// The contract of the tools the remote agent asks the client to run, the
// registry that names them, the per-session allow rules for images and
// containers, and the services the tools share (log store, user input,
// registry listings, the output cap).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/cache/cache.h"
#include "agent/engine/build.h"
#include "base/files.h"
#include "agent/engine/client.h"
#include "base/context.h"
#include "base/result.h"

// Declared only: the registry's records are read in the tools' .cc files.
namespace zolvane::platform::registry {
class Repo;
class RepoFilter;
class Tag;
class TagFilter;
}  // namespace zolvane::platform::registry

namespace zolva::agent::tools {

// A tool answers a JSON object; its failures travel in the member "error".
// Execute fails only when the answer cannot be encoded.
class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string Description() const = 0;
  virtual Result<std::string> Execute(const Context& ctx, std::string_view args) = 0;
  virtual std::string Name() const = 0;
  // A JSON Schema of the argument object.
  virtual std::string Parameters() const = 0;
};
using ToolPtr = std::shared_ptr<Tool>;

class Registry {
 public:
  // Replaces a tool of the same name.
  void Register(ToolPtr tool);
  // Null when there is none.
  ToolPtr Get(const std::string& name) const;
  // Sorted by name.
  std::vector<ToolPtr> List() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, ToolPtr> tools_;
};

// The process-wide registry of the seventeen shared tools.
Registry& DefaultRegistry();

// Which images and containers one session may touch, and the detached
// containers it still has to clean up.
class SessionState {
 public:
  explicit SessionState(std::string registry_domain) : registryDomain_(std::move(registry_domain)) {}

  void SetExternalRegistry(std::string prefix);
  void RegisterContainer(const std::string& id);
  bool IsSessionContainer(const std::string& id) const;
  void RemoveContainer(const std::string& id);
  void RegisterBuiltImage(const std::string& tag);
  void RegisterBaseImage(const std::string& ref);
  bool IsAllowedImage(const std::string& image) const;
  std::vector<std::string> Containers() const;

  // Stops and removes every container the session still has, each
  // announced; called when the session closes. `stop` defaults to the
  // engine's.
  using StopFunc = std::function<Status(const Context&, const std::string& id)>;
  Status StopRemainingContainers(const Context& ctx, StopFunc stop = nullptr);

 private:
  mutable std::shared_mutex mu_;
  std::set<std::string> containers_, builtImages_, baseImages_;
  std::string registryDomain_, externalRegistry_;
};
using SessionStatePtr = std::shared_ptr<SessionState>;

// The repository part of a reference, registry (and its port) included:
// without its digest, then its tag.
std::string repositoryPart(const std::string& ref);

// Where build logs are kept for grep_build_logs; the session folder is one.
class LogStore {
 public:
  virtual ~LogStore() = default;
  // A log can run to hundreds of megabytes: a file-backed store maps it.
  virtual Result<files::FileView> LoadLog(const std::string& id) = 0;
  virtual Status StoreLog(const std::string& id, const std::string& text) = 0;
};
using LogStorePtr = std::shared_ptr<LogStore>;
Context WithLogStore(const Context& ctx, LogStorePtr store);
LogStorePtr LogStoreFrom(const Context& ctx);

class InputHandler {
 public:
  virtual ~InputHandler() = default;
  virtual Result<std::string> Prompt(const Context& ctx, const std::string& question,
                                     const std::vector<std::string>& suggestions, const std::string& context) = 0;
};
using InputHandlerPtr = std::shared_ptr<InputHandler>;

namespace regv1 = ::zolvane::platform::registry;
// The registry v1 listings the search tools use.
class RegistryClient {
 public:
  virtual ~RegistryClient() = default;
  virtual Result<std::vector<regv1::Repo>> ListRepos(const Context& ctx, const regv1::RepoFilter& filter) = 0;
  virtual Result<std::vector<regv1::Tag>> ListTags(const Context& ctx, const regv1::TagFilter& filter) = 0;
};
using RegistryClientPtr = std::shared_ptr<RegistryClient>;

using BuildCallback = std::function<void(const std::string& image_type, bool success)>;

// The given client, else the process's shared one.
Result<docker::ClientPtr> GetDockerClientOrShared(docker::ClientPtr client);
cache::Cache& GetSharedImageCache();
// Where that cache keeps its files: the user's cache folder's
// zolvane/agent/images; empty (memory only) without one.
std::string SharedImageCacheDir();

inline constexpr const char* kMaxOutputEnv = "ZOLVANE_TARPEN_MAX_OUTPUT";
int getMaxOutputSize();
struct Truncated {
  std::string text;
  bool truncated = false;
};
Truncated truncateOutput(const std::string& text);

}  // namespace zolva::agent::tools
