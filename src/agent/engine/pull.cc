#include "agent/engine/pull.h"

#include "agent/engine/cli.h"
#include "agent/shared/progress.h"
#include "base/base64.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "base/sanitize.h"
#include "oci/docker_config.h"
#include "oci/reference.h"

namespace zolva::agent::docker {
namespace {

// The "error" member of one progress message, cleaned; empty for progress.
std::string pullFailure(const std::string& line) {
  auto doc = boundedjson::ParseOrDiscarded(line);
  if (!doc.is_object() || !doc.contains("error") || !doc["error"].is_string()) return "";
  return style::SanitizeStripNewlines(doc["error"].get<std::string>());
}

}  // namespace

std::string resolveRegistryAuth(const std::string& ref) {
  auto named = oci::ParseNormalizedNamed(ref);
  if (!named.ok()) return "";
  auto cfg = oci::dockerconfig::ConfigFile::LoadDefault();
  if (!cfg.ok()) return "";
  auto auth = cfg->GetAuthConfig(named->domain);
  if (!auth.ok() || auth->empty()) return "";
  nlohmann::json doc = {{"username", auth->username},
                        {"password", auth->password},
                        {"auth", auth->auth},
                        {"serveraddress", named->domain},
                        {"identitytoken", auth->identity_token},
                        {"registrytoken", auth->registry_token}};
  return base64::Encode(doc.dump(), base64::Alphabet::kURL);
}

Status EnsureImagePulled(const Context& ctx, Client& client, const std::string& ref) {
  if (client.ImageInspect(ctx, ref).ok()) return OkStatus();
  std::string auth = resolveRegistryAuth(ref);
  shared::UserMessage("[exec] {} pull {}\n", cliName(), ref);
  ZOLVA_ASSIGN_OR_RETURN(oci::ReaderPtr progress, client.ImagePull(ctx, ref, auth));
  // The engine answers 200 and reports a failed pull inside the stream;
  // a pull that failed so is not taken for a present image.
  std::string line, failure;
  ZOLVA_RETURN_IF_ERROR(oci::Drain(*progress, [&](std::string_view chunk) {
    for (char c : chunk) {
      if (c != '\n') {
        if (line.size() < (1 << 20)) line += c;
        continue;
      }
      failure = pullFailure(line).empty() ? failure : pullFailure(line);
      line.clear();
    }
    return OkStatus();
  }));
  if (!line.empty() && !pullFailure(line).empty()) failure = pullFailure(line);
  if (!failure.empty()) return NewError(failure);
  return OkStatus();
}

Status ensurePulled(const Context& ctx, Client& client, const std::string& ref) {
  Status pulled = EnsureImagePulled(ctx, client, ref);
  if (!pulled.ok()) return wrapf(pulled.error(), "failed to pull image: ");
  return OkStatus();
}

Error wrapf(const Error& cause, const char* what) { return WrapText(cause, std::string(what) + cause.Message()); }

}  // namespace zolva::agent::docker
