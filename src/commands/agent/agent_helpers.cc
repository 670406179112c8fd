/*
 * Turns configuration and a token source into platform clients, settles which group an agent
 * session belongs to, and starts the session. The functions keep no state between calls, and those
 * that need configuration decode it anew. startSession drives the terms handling: when a start
 * fails because terms are not accepted, it calls promptTerms for the group named in the request
 * and then sends the same request again.
 */
#include "commands/agent/agent_helpers.h"

#include <ostream>

#include "agent/client/client.h"
#include "base/url.h"
#include "cmdkit/v1_groups_client.h"
#include "frame/config.h"
#include "frame/endpoints.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "platform/iamv2/terms.h"
#include "signin/tokens/token_credentials.h"
#include "ui/legalterms.h"
#include "ui/program.h"

namespace zolva::commands {

Result<std::shared_ptr<platform::bundles::Clients>> newPlatformClients(cli::Command& cmd,
                                                                       tokens::TokenSourcePtr source) {
  ZOLVA_ASSIGN_OR_RETURN(config::Config c, config::Decode());
  const std::string& api = c.Platform.API;
  platform::bundles::PlatformOptions options;
  options.log_calls = true;
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<platform::bundles::Clients> bundle,
                         platform::bundles::NewPlatformClients(cmd.GetContext(), api,
                                                               tokens::NewTokenSourceCredentials(source), options));
  return std::shared_ptr<platform::bundles::Clients>(std::move(bundle));
}

Result<std::string> resolveAgentGroup(cli::Command& cmd, std::shared_ptr<platform::bundles::Clients> bundle,
                                      const std::string& ref, const std::string& prompt, bool allowPrompt) {
  // An empty result with an ok status means no group, so callers must tell it apart from an ID. No
  // picker is built on this path.
  if (ref.empty() && !allowPrompt) return std::string();
  auto picker =
      interactive::NewGroup(std::make_shared<v1GroupsClient>(std::move(bundle)), cmd.InOrStdin(), cmd.ErrOrStderr(),
                            false);
  if (ref.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group g, picker->ValidateOrSelect(cmd.GetContext(), prompt, ""));
    if (g.ID.empty()) return NewError("NAME or ID is required.");
    return g.ID;
  }
  // The reference may be a name or an ID, but callers get back the ID the platform reported.
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group g, picker->Validate(cmd.GetContext(), ref));
  // The note goes to the error stream, which keeps standard output for the command's own result.
  cmd.ErrOrStderr() << "Using group " << style::SanitizeStripNewlines(g.Name) << " (id: " << g.ID << ")\n\n";
  return g.ID;
}

Status promptTerms(const Context& ctx, const std::vector<terms::Document>& missing,
                   legalterms::TermsClient& termsClient, const std::string& group, const std::string& hint) {
  if (!ui::IsTTY()) return NewError("accepting the required legal agreements needs an interactive terminal; " + hint);
  std::vector<ui::legalterms::Agreement> agreements;
  for (const auto& doc : missing) {
    agreements.push_back({style::SanitizeStripNewlines(doc.Label), style::SanitizeStripNewlines(doc.URL)});
  }
  ZOLVA_RETURN_IF_ERROR(ui::legalterms::Prompt(std::move(agreements)));
  // Reached only when the prompt succeeded, so a failed prompt records nothing. The untouched
  // documents are recorded, not the sanitized copies made for display.
  return legalterms::recordTermsAccepted(ctx, termsClient, group, missing);
}

Result<std::unique_ptr<::zolva::agent::client::Session>> startSession(cli::Command& cmd, ::zolva::agent::client::Client& client,
                                                              legalterms::TermsClient& termsClient,
                                                              const ::zolva::agent::client::pb::StartSessionRequest& req) {
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto started = client.StartSession(cmd.GetContext(), req);
    if (started.ok()) return started;
    auto missing = terms::IsTermsNotAccepted(started.error());
    // Any other failure ends the loop at once; only missing terms lead to another attempt.
    if (!missing) return started.error();
    ZOLVA_RETURN_IF_ERROR(promptTerms(cmd.GetContext(), *missing, termsClient, ::zolva::agent::client::StartGroupID(req), kAgentTermsHint));
  }
  return Errorf("failed to start session after {} attempts", kAttempts);
}

// Falls back to the default when the configuration does not decode, the URL does not parse or its
// host is empty. The result is empty if the default does not parse either.
std::string resolveRegistryDomain() {
  if (auto c = config::Decode(); c.ok()) {
    if (auto u = ParseURL(c->Platform.Registry); u.ok() && !u->host.empty()) return u->host;
  }
  auto u = ParseURL(endpoints::kDefaultRegistry);
  return u.ok() ? u->host : "";
}

}  // namespace zolva::commands
