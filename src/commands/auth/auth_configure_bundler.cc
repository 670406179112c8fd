// `auth configure bundler` (experimental): Bundler's user configuration
// mirrors the public RubyGems sources through the Ruby libraries registry
// with fallback off, with a pull token as the registry's credential. The
// file is tried before a token is minted, so a file we would refuse costs
// no identity.
#include <fmt/format.h>

#include <cstdlib>

#include "base/rfc3339.h"
#include "commands/auth/auth_family.h"
#include "frame/interactive.h"
#include "base/sanitize.h"
#include "libraries/bundler/bundler_config.h"
#include "libraries/ecosystem_table/libraries_host.h"
#include "cmdkit/pulltoken/pulltoken.h"

namespace zolva::commands::authfamily {

// Serves as the long help of the bundler member. The closing message of bundlerPullToken sends
// users to this text for the opt-out steps, so those must stay in it.
const char kBundlerLongHelp[] =
    "Configure Bundler to use Zolvane Libraries for Ruby with a pull token.\n\n"
    "This command creates a pull token and writes credentials to Bundler's user\n"
    "configuration, using BUNDLE_CONFIG, BUNDLE_USER_CONFIG, BUNDLE_USER_HOME, or\n"
    "~/.bundle/config in Bundler's precedence order. Credentials stay out of command\n"
    "output and process arguments; the file is restricted to its owner where the\n"
    "platform supports it.\n\n"
    "The configuration mirrors the HTTP and HTTPS RubyGems.org sources through the\n"
    "Zolvane /ruby/ source and disables mirror fallback. This applies to global and\n"
    "scoped RubyGems.org sources in Gemfiles. Other private sources and their\n"
    "credentials are preserved, Gemfiles and lockfiles are not edited, and existing\n"
    "project-local configuration or environment settings can override these user\n"
    "settings. BUNDLE_IGNORE_CONFIG must be unset.\n\n"
    "These user-level mirrors affect every project that uses RubyGems.org. An\n"
    "expired pull token or an unavailable mirror fails closed; rerun this command\n"
    "with the same configuration environment before expiry to refresh the credential.\n\n"
    "To opt back into upstream, use the same BUNDLE_CONFIG, BUNDLE_USER_CONFIG and\n"
    "BUNDLE_USER_HOME settings, or set BUNDLE_CONFIG to the exact file path reported\n"
    "by this command, then remove the user-level settings:\n\n"
    "  bundle config unset --global mirror.https://rubygems.org\n"
    "  bundle config unset --global mirror.https://rubygems.org.fallback_timeout\n"
    "  bundle config unset --global mirror.http://rubygems.org\n"
    "  bundle config unset --global mirror.http://rubygems.org.fallback_timeout\n"
    "  bundle config unset --global https://libraries.zolvane.dev/ruby/\n\n"
    "Replace the final URL with the exact Zolvane /ruby/ URL for your environment.\n"
    "This permits upstream access; it does not restore a previous mirror overwritten\n"
    "by this command or remove project-local/environment overrides. Bundler may\n"
    "reformat the selected file while preserving unrelated settings.\n\n"
    "Only Bundler repository installs are configured. This does not configure the\n"
    "standalone gem CLI or enable Velmis remediation.";

namespace {

// Keeps an unset variable (nullopt) apart from one that is set but empty. The value is copied
// because getenv returns a pointer into the environment, which a later change could invalidate.
std::optional<std::string> processEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

// Works in three stages: resolve the registry and the file, try the merge, then create the token
// and write. Whatever can fail without a token belongs before createPullToken, because an identity
// exists once that call has succeeded.
Status bundlerPullToken(Interactive& in, const Context& ctx, ConfigureRegistryOptions& o) {
  ZOLVA_ASSIGN_OR_RETURN(std::string host, libraries::librariesRegistryHost("ruby"));
  std::string registry = "https://" + host + "/ruby/";
  // Resolved once and used for the trial, the write, the messages and the git check, so that all
  // of them speak of the same file.
  ZOLVA_ASSIGN_OR_RETURN(std::string path, bundler::bundlerConfigPath(processEnv));
  {
    ZOLVA_ASSIGN_OR_RETURN(std::optional<std::string> existing, bundler::readBundlerConfig(path));
    // Only the error of this merge matters; its text is dropped with the scope, and the real write
    // is given the path and the actual credential.
    Result<std::string> trial = bundler::mergeBundlerConfig(existing, bundler::bundlerSettings(registry, ""));
    if (!trial.ok()) return trial.error();
  }
  pulltoken::PullTokenOptions options;
  options.Name = o.Name;
  options.TTL = o.TTL;
  // Already an organization ID when called through the command, since pre_run replaced the user's
  // input.
  options.Parent = o.Parent;
  options.Role = "libraries.ruby.pull";
  ZOLVA_ASSIGN_OR_RETURN(pulltoken::PullToken token, pulltoken::createPullToken(ctx, in, options));
  // The identity's ID and the token go to the file writer only; the messages below name the
  // expiry, the path and the registry, but never the credential.
  ZOLVA_RETURN_IF_ERROR(bundler::writeBundlerConfig(path, registry, token.IdentityID, token.Token));
  // Counted from now with the requested lifetime, not read from the token, so it serves the
  // message only.
  int64_t expiry = ExpiryAfter(o.TTL);
  in.Infof("Configured Bundler for Zolvane Libraries for Ruby (expires {}).\n", rfc3339::FormatLocal(expiry));
  // The path can come from environment variables, so it is sanitized before it is printed; the
  // file itself is written under the raw path.
  in.Infof("Wrote credentials and the {} mirror to {}. Mirror fallback is disabled in this file.\n",
           bundler::kRubyGemsName, style::SanitizeStripNewlines(path));
  in.Info("Project-local configuration and environment settings can override these user settings.\n");
  in.Info("Refresh with the same command and configuration environment before expiry; an expired token fails closed.\n");
  in.Infof(
      "For upstream opt-out instructions, run zolva auth configure bundler --help; use this file and registry URL "
      "{}.\n",
      registry);
  // Comes last, when the credential is in the file; a tracked file brings a warning, and the
  // command still succeeds.
  warnIfGitTracked(ctx, in, path);
  return OkStatus();
}

}  // namespace zolva::commands::authfamily
