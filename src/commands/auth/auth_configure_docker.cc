// `auth configure docker`: Docker reaches the platform's registries through
// our credential helper (a copy of this program beside `zolva`), or, with
// --pull-token, through a long-lived pull token.
#include <fmt/format.h>

#include "base/gotext.h"
#include "base/rfc3339.h"
#include "commands/auth/auth_family.h"
#include "commands/credhelper.h"
#include "commands/root.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/interactive.h"
#include "cmdkit/group_picker.h"
#include "oci/docker_config.h"
#include "platform/facade/facade.h"
#include "signin/hosts/registry_hosts.h"
#include "cmdkit/pulltoken/pulltoken.h"
#include "signin/engine/session_audiences.h"

namespace zolva::commands::authfamily {

namespace {

// Save matters only together with PullToken: registerHelper refuses it otherwise. Images is read
// on the helper path alone, and the command declares it exclusive with --pull-token.
struct ConfigureDockerOptions : ConfigureRegistryOptions {
  bool Images = false, Save = false;
};

// The pointer stays null until pre_run fills it; pullToken and registerHelper both dereference it
// without a check, so neither may run before pre_run.
struct configureDocker {
  std::unique_ptr<Interactive> in;
};

// Creates the pull token, prints a login line for use elsewhere and, with --save, stores the token
// in this machine's Docker config. Expects o.Parent to hold the group ID that pre_run put there
// and o.TTL to have passed CheckTTL.
Status pullToken(configureDocker& d, const Context& ctx, const ConfigureDockerOptions& o) {
  Interactive& in = *d.in;
  // The clock is read before the remote call, so time spent creating the token is not added to the
  // expiry shown.
  int64_t expiry = ExpiryAfter(o.TTL);
  pulltoken::PullTokenOptions options;
  options.Name = o.Name;
  options.TTL = o.TTL;
  options.Parent = o.Parent;
  options.Role = "registry.pull";
  ZOLVA_ASSIGN_OR_RETURN(pulltoken::PullToken token, pulltoken::createPullToken(ctx, in, options));
  std::string host = hosts::RegistryHost();
  in.Infof("\nTo use this pull token in another environment, run this command:\n\n    {}\n\n",
           pulltoken::DockerLoginLine(host, token));
  // Without --save the printed command is the result: the token goes to the user and this function
  // leaves the Docker config alone.
  if (!o.Save) return OkStatus();
  in.Infof("Configuring identity {} for pulls from {} (expires {}).\n", gotext::Quote(token.IdentityID), host,
           rfc3339::FormatLocal(expiry));
  return pulltoken::savePullTokenToDockerConfig(in.Err, host, token.IdentityID, token.Token);
}

// Installs the helper, points the registry hosts at it in the Docker config, then signs in. A
// failure in the install or the load returns before the config is saved.
Status registerHelper(configureDocker& d, cli::Command& c, const ConfigureDockerOptions& o) {
  // Refused first, before a helper is installed or the config is read.
  if (o.Save) return NewError("--save is only valid with --pull-token");
  Interactive& in = *d.in;
  ZOLVA_ASSIGN_OR_RETURN(std::string self, credhelper::ExecutablePath());
  ZOLVA_ASSIGN_OR_RETURN(std::string zolva, credhelper::FindOnPath("zolva"));
  // The helper goes into the folder of the `zolva` found on the PATH: `/usr/local/bin/zolva` is
  // cut at its last slash to `/usr/local/bin`.
  ZOLVA_RETURN_IF_ERROR(credhelper::installCredentialHelper(self, zolva.substr(0, zolva.rfind('/'))));
  ZOLVA_ASSIGN_OR_RETURN(oci::dockerconfig::ConfigFile cfg, oci::dockerconfig::ConfigFile::LoadDefault());
  std::string registry = hosts::RegistryHost();
  // The order counts: the images host has to be pushed last, because the sign-in below takes
  // hosts.back() as its audience when --images is set.
  std::vector<std::string> hosts{registry, hosts::SkillsHost(), hosts::UploadsHost()};
  if (o.Images) hosts.push_back(signin::imagesHost(registry));
  for (const std::string& host : hosts) {
    // A reference into the config's map. Indexing adds an empty entry for a new host, so a missing
    // helper and a different one both reach the else branch and are overwritten.
    std::string& helper = cfg.cred_helpers[host];
    if (helper == credhelper::kHelperSuffix) {
      in.Infof("Credential helper already configured for {}\n", host);
    } else {
      helper = credhelper::kHelperSuffix;
      in.Infof("Updated auth config for {}\n", host);
    }
    // Runs for hosts that already had the helper too, so a leftover stored login is dropped on a
    // rerun; the message depends on erase having found one.
    if (cfg.auths.erase(host)) in.Infof("Removed pull token for {}\n", host);
  }
  // One save covers the changes to all hosts. It comes before the sign-in, so a failed sign-in
  // still leaves the helper configured.
  ZOLVA_RETURN_IF_ERROR(cfg.Save());
  return SignInFor(c.GetContext(), c, o.signIn, o.Scope, o.Images ? hosts.back() : registry);
}

}  // namespace

// Builds the command under the name given in `word`. The flags write into shared options that
// pre_run completes and run then reads.
std::unique_ptr<cli::Command> authConfigureDocker(const std::string& word, const std::string& invocation) {
  (void)invocation;  // the docker member shows no examples
  // Shared ownership, since the flags hold addresses inside the options and the callbacks run long
  // after this function has returned.
  auto o = std::make_shared<ConfigureDockerOptions>();
  auto d = std::make_shared<configureDocker>();
  auto cmd = std::make_unique<cli::Command>(word, "Configure a Docker credential helper");
  cmd->args = argrules::NoArgs;
  HideOutputInHelp(*cmd);
  o->signIn.AddFlags(*cmd);
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->Name, "name", "", "pull-token", "Optional name for the pull token");
  // Not a secret, but named like one: the flag log redacts it like the others.
  f.BoolVar(&o->PullToken, "pull-token", "", false, "Whether to register a pull token that can pull images")
      .annotations[kSensitiveAnnotation] = {"true"};
  f.BoolVar(&o->Images, "images", "", false, "Also configure the experimental customer images registry");
  f.BoolVar(&o->Save, "save", "", false, "If true with --pull-token, save the pull token to the Docker config");
  f.DurationVar(&o->TTL, "ttl", "", pulltoken::PullTokenOptions{}.TTL, kPullTokenTTLHelp);
  // The old --group flag writes the same field as --parent, so the later code has one place to
  // look. The two are exclusive, so they cannot compete for it.
  f.StringVar(&o->Parent, "group", "", "", "");
  (void)f.MarkDeprecated("group", "please use --parent.");
  f.StringVar(&o->Parent, "parent", "", "",
              "The IAM organization or folder with which the pull-token identity is associated.");
  f.StringSliceVar(&o->Scope, "scope", "", {}, "Request a token with scope reduced to the given groups.");
  (void)f.MarkHidden("scope");
  cmd->MarkFlagsMutuallyExclusive({"images", "pull-token"});
  cmd->MarkFlagsMutuallyExclusive({"group", "parent"});
  // Both modes need the Interactive. The API client and the choice of a group are needed by the
  // pull-token mode alone, so the helper mode returns early.
  cmd->pre_run = [o, d](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    d->in = std::make_unique<Interactive>(NewImpl(ctx, c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    if (!o->PullToken) return OkStatus();
    // A bad TTL is reported before a client is loaded or the user is asked for a group.
    ZOLVA_RETURN_IF_ERROR(pulltoken::CheckTTL(o->TTL));
    d->in->loadZolvaneAPIClientOrDie(ctx);
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group group,
                           d->in->Group().ValidateOrSelect(ctx, "With which location is the pull token associated?",
                                                           o->Parent));
    // The flag's text or the user's selection is replaced by the group's ID, which pullToken
    // passes on as the parent.
    o->Parent = group.ID;
    return OkStatus();
  };
  cmd->run = [o, d](cli::Command& c, const cli::Args&) -> Status {
    if (o->PullToken) return pullToken(*d, c.GetContext(), *o);
    return registerHelper(*d, c, *o);
  };
  return cmd;
}

std::unique_ptr<cli::Command> AuthConfigureDocker() {
  return authConfigureDocker("configure-docker", "zolva auth configure-docker");
}

}  // namespace zolva::commands::authfamily
