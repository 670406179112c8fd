// The flags of `checks migrate`.
#include <cstdlib>

#include "cli/command.h"
#include "commands/checks/checks_migrate.h"
#include "commands/options/sandbox_parent.h"
#include "commands/root.h"
#include "frame/endpoint_check.h"
#include "signin/engine/session_audiences.h"

namespace zolva::commands::checks {

// Binds each option field to a flag on the command's local flag set, so parsing writes straight
// into this object, which therefore has to outlive the parse. The literal defaults repeat the
// member initializers in the header, and a change to one needs the same change to the other.
// Annotations are applied by flag name, so each one follows the registration it refers to.
void ChecksMigrateOptions::AddFlags(cli::Command& cmd) {
  cli::FlagSet& f = cmd.LocalFlags();
  f.BoolVar(&Dry, "dry", "", false,
            "Draft .zolvane/ci.yaml and the ledger from the checkout and print them; prove nothing and open no PR.");
  f.StringVar(&Ref, "ref", "", "", "Full commit SHA the proof runs execute. Defaults to the checkout's HEAD.");
  f.IntVar(&MaxProves, "max-proves", "", 0,
           "Most proof runs to submit; every re-prove after a refusal or an egress draft counts (0 = the loop's "
           "default).");
  // Hiding only takes the flag out of the help text; it still parses when given.
  f.DurationVar(&PollInterval, "poll-interval", "", std::chrono::seconds(2), "How often a running proof is polled.");
  (void)f.MarkHidden("poll-interval");
  f.IntVar(&Parity, "parity", "", 0,
           "After a green proof, replay the document against the heads of the last N merged pull requests (the "
           "second parents of the checkout's merge commits; a squash-merging repository yields none) and report each "
           "job's outcome beside the GitHub conclusion. zolva has no GitHub client, so every recorded conclusion is "
           "unknown here; the hosted migrator reads them (cmd/migrator prove --parity).");
  // The default is worked out when the flags are registered, so a later change to the environment
  // variable is not picked up here.
  f.StringVar(&SandboxURL, "sandbox-url", "",
              endpoints::FromEnvironment("ZOLVA_WORKFLOWRUNS_URL", signin::kSandboxWorkflowRunsEndpoint),
              "URL of the sandbox control plane serving the WorkflowRuns API. Overridden by $ZOLVA_WORKFLOWRUNS_URL.");
  endpoints::MarkURL(f, "sandbox-url");
  options::addSandboxParentFlags(cmd, f, &Instance,
                                 "The organization or folder (name or ID) the proof runs are created under.");
  // The default stays empty instead of being read from the environment as the URL's is, so help
  // text that shows defaults has no token to print.
  f.StringVar(&Token, "token", "", "",
              "Bearer token for the sandbox host. Overrides $ZOLVA_AUTH_TOKEN and the zolva session. Prefer passing it "
              "via the environment to keep it out of shell history.");
  (void)f.SetAnnotation("token", kSensitiveAnnotation, {"true"});
}

}  // namespace zolva::commands::checks
