// Where each credential of a session comes from, as the menu's Credentials
// pages and `develop creds` show it: the rows, each row's state and detail,
// what Revoke offers, which sources can be chosen, and the notes the
// changes leave. The pages draw these and call the writers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

// Declared only: the records are read in the .cc files.
namespace zolvane::sandbox::runtime::session::v1 {
class EndpointConsent;
class Session;
enum EndpointConsent_Source : int;
}  // namespace zolvane::sandbox::runtime::session::v1

namespace zolva::forwarding {
class Approvals;
class Gate;
struct Binding;
struct GateSession;
}  // namespace zolva::forwarding
namespace zolva::platform::sandbox {
class SessionsClient;
}  // namespace zolva::platform::sandbox

namespace zolva::develop::attach {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;
using ConsentSource = sv1::EndpointConsent_Source;

class Seat;

// The consent records shown, in order: a github row first when the session
// acts on GitHub as its owner's own account, the session's records (github
// hidden for a session without a repository unless it acts as the owner),
// then zolvane and, for a session wired for it, gcp, with source NONE when
// the record has none. A session may be absent.
std::vector<sv1::EndpointConsent> VisibleConsent(const sv1::Session* session, bool ownerGitHub);

// One row of the credentials listing: an endpoint's source and bindings,
// what it serves, and what this laptop remembers about it.
struct CredsRow {
  std::string Hostname, Source;
  bool Default = false;
  std::vector<std::string> Bindings, Remembered;
  std::string Serves, NotCovered;
};
// The rows of the visible records. A session acting on GitHub as its owner
// shows `ownerGitHub` as its github source, served through the App `slug`.
std::vector<CredsRow> CredsRows(const sv1::Session& session, forwarding::Approvals* store,
                                const forwarding::GateSession& key, bool asOwner, const std::string& ownerGitHub,
                                const std::string& slug);

// "the organization", "the owner's laptop", ...
std::string sourceDescription(ConsentSource source);

// What the rows' states and details read of the attach.
struct CredentialView {
  const sv1::Session* session = nullptr;
  forwarding::Gate* gate = nullptr;  // may be absent
  Seat* seat = nullptr;              // may be absent
  std::string gitHubUser;            // the owner's own GitHub login; empty: none
  std::string gitHubUserApp;
  // The model state's claude row (empty: none).
  std::function<std::string()> claudeRow;
  int columns = 0;  // 0: 80
};

// The GitHub scopes a github row serves.
std::vector<forwarding::Binding> githubScopes(const sv1::EndpointConsent& record, const CredentialView& v);
// "owner/repo fetch+push", "* push", ...
std::string scopeText(const forwarding::Binding& b);

std::string credentialState(const sv1::EndpointConsent& record, const CredentialView& v);
std::vector<std::string> credentialDetail(const sv1::EndpointConsent& record, const CredentialView& v);
std::vector<std::string> seatIdentity(const CredentialView& v);
std::vector<std::string> userGitHubDetail(const CredentialView& v);

// One choice of a sub-page: the label and its hint.
struct CredentialItem {
  std::string label, hint;
};
std::vector<CredentialItem> revocable(const sv1::EndpointConsent& record, const std::string& state,
                                      const CredentialView& v);

// The sources the chooser offers; `googleOffered` is asked only where the
// Google login decides (gcp, or claude on a Vertex route, unless OWNER
// holds already).
std::vector<ConsentSource> menuSources(const sv1::EndpointConsent& record, bool vertexRoute,
                                       const std::function<bool()>& googleOffered);
CredentialItem sourceItem(ConsentSource source, ConsentSource current);
// Whether the control plane offers the user's Google login, read with a
// 10 s limit under the session's parent; false on any error.
bool googleOffered(const Context& ctx, platform::sandbox::SessionsClient& client, const std::string& sessionName);
// "NAME is turned off: its requests are refused" or "NAME now comes from ...".
std::string sourceChangedNote(const std::string& name, ConsentSource source);
// The editor's notes joined, or the fallback.
std::string editedNote(const std::vector<std::string>& notes, const std::string& fallback);

// The entry forms Allow more names.
std::string entryForms(bool withOwnerStar);

}  // namespace zolva::develop::attach
