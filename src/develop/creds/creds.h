// The session credential editor: changes what a development session may
// reach from this laptop, keeping three records in step: the session's
// consent record on the plane, this laptop's remembered approvals and the
// consent gate of a session attached in this process. Where a laptop
// refusal holds for a whole repository, the owner's other sessions on it
// follow. No printing and no flags: callers print the lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "develop/client/client.h"
#include "develop/forwarding/approvals.h"
#include "develop/forwarding/gate.h"
#include "develop/session/held.h"
#include "develop/session/session_fwd.h"

namespace zolva::develop {

// What one consent edit did: the latest record the plane returned (none
// when the edit failed), one report line per change made or noted, in
// order, and the error. An error that comes with a session is an
// IncompleteChange.
struct CredsResult {
  Held<sv1::Session> session;
  std::vector<std::string> lines;
  Error err;
};

// The record was changed but the change was left half done. It is a
// failure: callers print the lines, then fail with it. Its text ends with
// "to finish: " and the finishing command where one is known.
class IncompleteChange : public ErrorNode {
 public:
  IncompleteChange(sv1::Session session, Error cause, std::string finish);
  ~IncompleteChange() override;
  std::string Message() const override { return cause_.Message(); }
  std::vector<Error> Causes() const override { return {cause_}; }
  // The latest record the plane returned.
  const sv1::Session& Session() const { return session_; }
  // The command that completes the change; empty when none is known.
  const std::string& Finish() const { return finish_; }

 private:
  Boxed<sv1::Session> session_;
  Error cause_;
  std::string finish_;
};

// The session menu edits consent through this.
class CredentialEditor {
 public:
  virtual ~CredentialEditor() = default;
  virtual CredsResult Allow(const Context& ctx, const sv1::Session& session, const std::vector<std::string>& entries,
                            sv1::ConsentChange_Via via) = 0;
  virtual CredsResult Revoke(const Context& ctx, const sv1::Session& session, const std::string& entry,
                             sv1::ConsentChange_Via via) = 0;
};

// Built per command; holds nothing between calls but these.
class Creds : public CredentialEditor {
 public:
  const develop::Client* Client = nullptr;
  forwarding::Gate* Gate = nullptr;            // the gate of a session attached in this process
  forwarding::Approvals* Approvals = nullptr;  // this laptop's remembered approvals
  // The key of remembered answers about the session; `repository` only when
  // the command runs from a checkout of the session's repository.
  forwarding::GateSession Session;

  // Applies --with entries to an existing session.
  CredsResult Allow(const Context& ctx, const sv1::Session& session, const std::vector<std::string>& entries,
                    sv1::ConsentChange_Via via) override;
  // Takes one credential back: an endpoint, a GitHub scope or its push.
  CredsResult Revoke(const Context& ctx, const sv1::Session& session, const std::string& entry,
                     sv1::ConsentChange_Via via) override;
  // Carries the GitHub refusals this laptop remembers onto the record.
  CredsResult Backfill(const Context& ctx, const sv1::Session& session, sv1::ConsentChange_Via via);
  // One --source HOST=SPELLING.
  CredsResult SetSource(const Context& ctx, const sv1::Session& session, const std::string& hostname,
                        sv1::EndpointConsent_Source source, sv1::ConsentChange_Via via);
};

// "laptop", "org", "owner" or "off", in any case and with blanks around.
Result<sv1::EndpointConsent_Source> ParseSourceSpelling(const std::string& text);
// "default", "off", or the source's name in lower case.
std::string sourceSpelling(sv1::EndpointConsent_Source source);

// The bare source write (for github off, also the removal of every positive
// scope), resent once from a fresh read when the record changed under it.
sv1::SetEndpointConsentRequest sourceWrite(const sv1::Session& session, const std::string& hostname,
                                           sv1::EndpointConsent_Source source, sv1::ConsentChange_Via via);
Result<sv1::Session> writeSource(const Context& ctx, platform::sandbox::SessionsClient& client, const std::string& name,
                                 const sv1::Session& session, const std::string& hostname,
                                 sv1::EndpointConsent_Source source, sv1::ConsentChange_Via via);
// Switches the model endpoint to Vertex AI (a route) or to the vendor's own
// API (none); nothing else is written.
Result<sv1::Session> writeClaudeRoute(const Context& ctx, platform::sandbox::SessionsClient& client,
                                      const std::string& name, const std::optional<sv1::ClaudeVertex>& route,
                                      sv1::ConsentChange_Via via);

}  // namespace zolva::develop
