// `auth configure npm`: the project's .npmrc points npm at the JavaScript
// libraries registry with a session bearer token or, with --pull-token, a
// pull token as basic-auth credentials. Only our keys change.
#include <fmt/format.h>

#include <cerrno>

#include "base/base64.h"
#include "base/credfile.h"
#include "base/files.h"
#include "base/rfc3339.h"
#include "base/shell_word.h"
#include "commands/auth/auth_family.h"
#include "frame/interactive.h"
#include "libraries/ecosystem_table/libraries_host.h"
#include "libraries/npmrc/npmrc.h"
#include "cmdkit/pulltoken/pulltoken.h"

namespace zolva::commands::authfamily {

namespace {

constexpr std::string_view kCredentialSuffixes[] = {":_auth", ":_authToken", ":username", ":_password"};

struct NpmRegistry {
  std::string url;
  std::vector<std::string> keyPrefixes;
};

Result<NpmRegistry> npmRegistry() {
  ZOLVA_ASSIGN_OR_RETURN(std::string host, libraries::librariesRegistryHost("js"));
  return NpmRegistry{"https://" + host + "/javascript/",
                     {"//" + host + "/javascript/", "//" + host + "/javascript-upstream/"}};
}

// The file's bytes; none for a missing file. A link is refused before it
// is opened (the write would refuse it), so a link to a pipe cannot block.
Result<std::optional<std::string>> readNpmrc(const std::string& path) {
  ZOLVA_RETURN_IF_ERROR(credfile::RefuseLink(path));
  Result<std::string> bytes = files::ReadBounded(path, credfile::kMaxSize, files::Confinement::OfNamed(path).NoFinalLink());
  if (bytes.ok()) return std::optional<std::string>(std::move(*bytes));
  if (files::IsNotExist(bytes.error())) return std::optional<std::string>();
  if (files::ErrnoOf(bytes.error()) == EFBIG)
    return Errorf("refusing to use {}: larger than {} bytes", path, credfile::kMaxSize);
  return Wrapf(bytes.error(), "reading {}", path);
}

struct Written {
  std::string path;
  bool created = false;
};

Result<Written> writeNpmrc(const std::string& dir, const NpmRegistry& registry, const std::string& suffix,
                           const std::string& value) {
  Written w{dir == "." ? ".npmrc" : dir + "/.npmrc", false};
  ZOLVA_ASSIGN_OR_RETURN(std::optional<std::string> existing, readNpmrc(w.path));
  std::vector<npmrc::Setting> settings{{"registry", registry.url}};
  for (const std::string& prefix : registry.keyPrefixes) settings.push_back({prefix + suffix, value});
  std::vector<std::string> remove;
  for (const std::string& prefix : registry.keyPrefixes)
    for (std::string_view other : kCredentialSuffixes)
      if (other != suffix) remove.push_back(prefix + std::string(other));
  w.created = !existing.has_value();
  // A linked .npmrc (a cloned project's, say) could aim the credential
  // anywhere: refused like every other credential file.
  ZOLVA_RETURN_IF_ERROR(credfile::Write(w.path, npmrc::Merge(existing, settings, remove), files::Confinement::OfNamed(w.path)));
  return w;
}

void reportNpmrc(const Context& ctx, Impl& impl, const Written& w) {
  if (w.created) impl.Infof("Wrote {}\n", w.path);
  else impl.Infof("Updated {}, keeping its other settings\n", w.path);
  warnIfGitTracked(ctx, impl, w.path);
}

}  // namespace

Status npmPullToken(Interactive& in, const Context& ctx, ConfigureRegistryOptions& o) {
  pulltoken::PullTokenOptions options;
  options.Name = o.Name;
  options.TTL = o.TTL;
  options.Parent = o.Parent;
  options.Role = "libraries.javascript.pull";
  // The host first: an environment we cannot name must not cost an identity.
  ZOLVA_ASSIGN_OR_RETURN(NpmRegistry registry, npmRegistry());
  ZOLVA_ASSIGN_OR_RETURN(pulltoken::PullToken token, pulltoken::createPullToken(ctx, in, options));
  std::string auth = base64::Encode(token.IdentityID + ":" + token.Token);
  int64_t expiry = ExpiryAfter(o.TTL);
  in.Infof(
      "\nTo use this pull token in another environment, run these commands:\n\n    npm config set registry {} "
      "--location=project\n    npm config set {} {} --location=project\n    npm config set {} {} "
      "--location=project\n\n",
      shellword::Quote(registry.url), shellword::Quote(registry.keyPrefixes[0] + ":_auth"), shellword::Quote(auth),
      shellword::Quote(registry.keyPrefixes[1] + ":_auth"), shellword::Quote(auth));
  ZOLVA_ASSIGN_OR_RETURN(Written w, writeNpmrc(".", registry, ":_auth", auth));
  in.Infof("Configured npm for Zolvane Libraries for JavaScript (expires {}).\n", rfc3339::FormatLocal(expiry));
  reportNpmrc(ctx, in, w);
  return OkStatus();
}

Status npmSessionToken(cli::Command& c, ConfigureRegistryOptions& o) {
  ZOLVA_ASSIGN_OR_RETURN(std::string token, librariesSessionToken(c, o));
  ZOLVA_ASSIGN_OR_RETURN(NpmRegistry registry, npmRegistry());
  ZOLVA_ASSIGN_OR_RETURN(Written w, writeNpmrc(".", registry, ":_authToken", token));
  Impl impl = NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
  impl.Info("Configured npm for Zolvane Libraries for JavaScript.\n");
  reportNpmrc(c.GetContext(), impl, w);
  return OkStatus();
}

}  // namespace zolva::commands::authfamily
