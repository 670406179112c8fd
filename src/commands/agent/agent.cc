// zolva agent and agent accept-terms.
#include "commands/agent/agent.h"

#include "agent/client/client.h"
#include "cmdkit/bundle_terms.h"
#include "commands/agent/agent_helpers.h"
#include "commands/families.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "signin/tokens/token_credentials.h"

namespace zolva::commands::agent {

namespace {

// The command opens an agent session for the chosen group with the terms client at hand, then
// closes it without ever calling Run on it, so no agent work is done.
std::unique_ptr<cli::Command> acceptTerms() {
  auto group = std::make_shared<::zolva::options::GroupOption>();
  auto cmd = std::make_unique<cli::Command>("accept-terms", "Accept required legal terms.");
  cmd->long_help = "Presents the legal agreement prompt for the given group.";
  cmd->args = argrules::NoArgs;
  group->AddFlags(*cmd,
                  "Name or UIDP of the group to accept terms for. Defaults to your configured default group; prompts "
                  "if unset.");
  // The option is captured by shared_ptr because its flags are filled at parsing, after
  // acceptTerms has returned.
  cmd->run = [group](cli::Command& c, const cli::Args&) -> Status {
    auto source = tokens::NewCommandTokenSource(c, "");
    ZOLVA_ASSIGN_OR_RETURN(auto bundle, newPlatformClients(c, source));
    // Complete has to come before group->Parent is read in the next step.
    group->Complete(c);
    ZOLVA_ASSIGN_OR_RETURN(std::string groupID,
                           resolveAgentGroup(c, bundle, group->Parent, "Which group would you like to accept terms for?",
                                             true));
    std::shared_ptr<legalterms::TermsClient> termsClient = legalterms::BundleTermsClient(bundle);
    ZOLVA_ASSIGN_OR_RETURN(config::Config cfg, config::Decode());
    const std::string& api = cfg.Platform.API;
    auto client = ::zolva::agent::client::Client::New(api, tokens::NewTokenSourceCredentials(source), nullptr);
    if (!client.ok()) return Wrap(client.error(), "failed to create client");
    auto req = ::zolva::agent::client::GroupStartRequest(groupID);
    // Whether this succeeds decides the command's outcome. The closes that follow go session
    // first, then the client it was started on, and their own results are dropped.
    ZOLVA_ASSIGN_OR_RETURN(auto session, startSession(c, **client, *termsClient, *req));
    (void)session->Close();
    (void)(*client)->Close();
    return OkStatus();
  };
  return cmd;
}

}  // namespace

// Both children hang directly under the agent node; the dockerfile group sets its own hidden
// field, so nothing is hidden here.
std::unique_ptr<cli::Command> Agent() {
  auto cmd = GroupNode(reserved::NewUsage("agent"), "Agent-powered commands.");
  cmd->AddCommand(dockerfileGroup());
  cmd->AddCommand(acceptTerms());
  return cmd;
}

}  // namespace zolva::commands::agent
