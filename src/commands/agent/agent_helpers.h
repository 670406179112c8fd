// What the agent commands (and other families that start a service
// session) share: their own platform connection for a token source, the
// group a session runs for, the legal-terms prompt, and the session start
// that retries after the user accepted the terms the service asks for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli/command.h"
#include "cmdkit/legal_terms.h"
#include "platform/bundles/bundles.h"
#include "signin/tokens/command_token_source.h"

// Declared only: a command that starts no session parses no generated code.
namespace zolvane::platform::agent::v1alpha1 {
class StartSessionRequest;
}
namespace zolva::agent::client {
class Client;
class Session;
}  // namespace zolva::agent::client

namespace zolva::commands {

// A connection of its own to platform.api whose every call bears the
// source's token.
Result<std::shared_ptr<platform::bundles::Clients>> newPlatformClients(cli::Command& cmd,
                                                                       tokens::TokenSourcePtr source);

// A given reference is validated and announced; an empty one means no
// group, or the picker when prompting is allowed.
Result<std::string> resolveAgentGroup(cli::Command& cmd, std::shared_ptr<platform::bundles::Clients> bundle,
                                      const std::string& ref, const std::string& prompt, bool allowPrompt);

// Shows the checklist for `missing` and records the acceptance; needs a
// terminal (`hint` says what to do without one).
Status promptTerms(const Context& ctx, const std::vector<terms::Document>& missing,
                   legalterms::TermsClient& termsClient, const std::string& group, const std::string& hint);

inline constexpr char kAgentTermsHint[] = "run `zolva agent accept-terms` first";

// StartSession, retried once per accepted terms prompt, five attempts in all.
Result<std::unique_ptr<::zolva::agent::client::Session>> startSession(cli::Command& cmd, ::zolva::agent::client::Client& client,
                                                              legalterms::TermsClient& termsClient,
                                                              const ::zolvane::platform::agent::v1alpha1::StartSessionRequest& req);

// The host (and port) of platform.registry, else of its built-in default.
std::string resolveRegistryDomain();

}  // namespace zolva::commands
