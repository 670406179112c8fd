/*
 * Holds what the tools share: the name-to-tool registry, one session's allowed images and live
 * containers, the log store carried in a context, the process-wide image cache and the output cap.
 * Registry and SessionState guard their collections with a shared mutex, so lookups may run side
 * by side while changes are exclusive. Containers registered during a session are stopped and
 * forgotten by StopRemainingContainers.
 */
#include "agent/tools/tool.h"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "agent/engine/containers.h"
#include "agent/shared/progress.h"
#include "base/files.h"
#include "oci/reference.h"

namespace zolva::agent::tools {

void Registry::Register(ToolPtr tool) {
  std::unique_lock lock(mu_);
  // std::move is only a cast here; the pointer is moved by the assignment, after Name() has been
  // called.
  tools_[tool->Name()] = std::move(tool);
}

ToolPtr Registry::Get(const std::string& name) const {
  std::shared_lock lock(mu_);
  auto it = tools_.find(name);
  // Hands out a shared pointer, so the tool outlives a later Register under the same name.
  return it == tools_.end() ? nullptr : it->second;
}

std::vector<ToolPtr> Registry::List() const {
  std::shared_lock lock(mu_);
  std::vector<ToolPtr> out;
  for (const auto& [name, tool] : tools_) out.push_back(tool);  // the map keeps byte order
  return out;
}

// Give the prefix without a trailing slash, since IsAllowedImage appends one. An empty prefix
// switches this rule off.
void SessionState::SetExternalRegistry(std::string prefix) {
  std::unique_lock lock(mu_);
  externalRegistry_ = std::move(prefix);
}
void SessionState::RegisterContainer(const std::string& id) {
  std::unique_lock lock(mu_);
  containers_.insert(id);
}
bool SessionState::IsSessionContainer(const std::string& id) const {
  std::shared_lock lock(mu_);
  return containers_.count(id) > 0;
}
void SessionState::RemoveContainer(const std::string& id) {
  std::unique_lock lock(mu_);
  containers_.erase(id);
}
void SessionState::RegisterBuiltImage(const std::string& tag) {
  std::unique_lock lock(mu_);
  builtImages_.insert(tag);
}
void SessionState::RegisterBaseImage(const std::string& ref) {
  std::unique_lock lock(mu_);
  baseImages_.insert(ref);
}
// Returns a copy, which lets StopRemainingContainers erase from the set while it loops.
std::vector<std::string> SessionState::Containers() const {
  std::shared_lock lock(mu_);
  return {containers_.begin(), containers_.end()};
}

std::string repositoryPart(const std::string& ref) { return std::string(oci::SplitReference(ref).name); }

bool SessionState::IsAllowedImage(const std::string& image) const {
  std::shared_lock lock(mu_);
  // The added slash makes the prefix end at a path boundary: "cr.test" admits "cr.test/app" but
  // not "cr.test2/app".
  auto under = [&](const std::string& prefix) { return image.rfind(prefix + "/", 0) == 0; };
  if (under(registryDomain_)) return true;
  if (!externalRegistry_.empty() && under(externalRegistry_)) return true;
  if (builtImages_.count(image) || baseImages_.count(image)) return true;
  // A base image opens its whole repository: after "python:3.11", "python:3.12" passes too. Built
  // images pass only by their exact tag.
  std::string repo = repositoryPart(image);
  for (const std::string& base : baseImages_) {
    if (repositoryPart(base) == repo) return true;
  }
  return false;
}

// No lock is held while a container is being stopped. One failure doesn't end the loop, and that
// container stays registered, so another call tries it again.
Status SessionState::StopRemainingContainers(const Context& ctx, StopFunc stop) {
  if (!stop) {
    stop = [](const Context& c, const std::string& id) -> Status {
      ZOLVA_ASSIGN_OR_RETURN(docker::ClientPtr client, docker::GetSharedClient());
      return docker::Stop(c, *client, id);
    };
  }
  std::vector<Error> failures;
  for (const std::string& id : Containers()) {
    shared::UserMessage("Stopping container {} left running by the session\n", id);
    if (Status s = stop(ctx, id); !s.ok()) {
      failures.push_back(Wrapf(s.error(), "stopping container {}", id));
      continue;
    }
    RemoveContainer(id);
  }
  if (failures.empty()) return OkStatus();
  return Join(std::move(failures));
}

namespace {
// The address serves as the context key; the value is never read.
const char kLogStoreKey = 0;
}

Context WithLogStore(const Context& ctx, LogStorePtr store) { return ctx.WithValue(&kLogStoreKey, std::move(store)); }

LogStorePtr LogStoreFrom(const Context& ctx) {
  const LogStorePtr* p = ctx.ValueAs<LogStorePtr>(&kLogStoreKey);
  return p ? *p : nullptr;
}

Result<docker::ClientPtr> GetDockerClientOrShared(docker::ClientPtr client) {
  if (client) return client;
  return docker::GetSharedClient();
}

std::string SharedImageCacheDir() {
  Result<std::string> root = files::UserCacheDir();
  return root.ok() ? *root + "/zolvane/agent/images" : std::string();
}

cache::Cache& GetSharedImageCache() {
  // Built on the first call, and the folder is fixed from then on.
  static cache::Cache shared(SharedImageCacheDir());
  return shared;
}

int getMaxOutputSize() {
  const char* v = std::getenv(kMaxOutputEnv);
  if (!v || !*v) return 2048;
  char* end = nullptr;
  // Cleared first because strtol sets errno on overflow but doesn't reset it. "4096" is taken,
  // while "4k", "0" and "-1" fall back to 2048.
  errno = 0;
  long n = std::strtol(v, &end, 10);
  if (errno != 0 || *end != '\0' || n <= 0 || n > INT32_MAX) return 2048;
  return static_cast<int>(n);
}

// The cap covers the tool's text, not the notice: 3000 bytes under a cap of 2048 give the first
// 2048 bytes plus the notice.
Truncated truncateOutput(const std::string& text) {
  size_t cap = static_cast<size_t>(getMaxOutputSize());
  if (text.size() <= cap) return {text, false};
  std::string out = text.substr(0, cap);
  out += fmt::format(
      "\n\n[OUTPUT TRUNCATED - was {} bytes, limit {} bytes]\n\nTry a more specific command to reduce output:\n"
      "  - Instead of: apk list --installed -> use: apk list --installed | grep <package>\n"
      "  - Instead of: find /usr -name '*ca*' -> use: ls /etc/ssl/certs/ca-certificates.crt\n"
      "  - Instead of: cat /etc/passwd -> use: id <username> or grep <user> /etc/passwd",
      text.size(), cap);
  return {out, true};
}

}  // namespace zolva::agent::tools
