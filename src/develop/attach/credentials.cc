/*
 * Turns a session's consent records into the rows, states, details and choices that describe where
 * its credentials come from. VisibleConsent settles which records count and adds unsaved ones for
 * hosts the session has no record of; CredsRows builds the listing from its result. For a single
 * record, credentialState gives the short state, which revocable takes back as an argument, and
 * credentialDetail gives the wrapped lines beneath it. menuSources and sourceItem supply the
 * chooser. The functions keep no state between calls: what is live comes from the gate, the seat
 * and the callbacks in CredentialView, and a missing gate or seat has its own path.
 */
#include "develop/attach/credentials.h"

#include <fmt/format.h>

#include "develop/attach/seat.h"
#include "develop/attach/wrap.h"
#include "develop/forwarding/approvals.h"
#include "develop/forwarding/binding.h"
#include "develop/forwarding/catalog.h"
#include "develop/forwarding/consent.h"
#include "develop/forwarding/gate.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

using EC = sv1::EndpointConsent;
using style::SanitizeStripNewlines;

const forwarding::Catalog& catalog() { return forwarding::Catalog::Default(); }

bool named(const sv1::EndpointConsent& r, std::string_view host) { return r.hostname() == host; }

// The revision stays unset and so reads as 0, which the code below takes to mean that nobody has
// chosen this source yet.
sv1::EndpointConsent fresh(const std::string& host, ConsentSource source) {
  sv1::EndpointConsent r;
  r.set_hostname(host);
  r.set_source(source);
  return r;
}

// A binding with neither flag also reads as "fetch" here, whereas bindingText shows such a binding
// with a leading minus.
std::string mode(const forwarding::Binding& b) {
  if (b.fetch && b.push) return "fetch+push";
  return b.push ? "push" : "fetch";
}

// An id "u1" with the name "Ann" gives "Ann (u1)"; an empty name, or one equal to the id, gives
// the id alone.
std::string labelled(const std::string& id, const std::string& name) {
  if (!name.empty() && name != id) return name + " (" + id + ")";
  return id;
}

// Wrapped to the width less 2, continuation lines indented two blanks.
void addWrapped(std::vector<std::string>& out, const std::string& text, int columns) {
  // Zero or a negative count stands for 80 columns, so the text then wraps at 78.
  int width = (columns > 0 ? columns : 80) - 2;
  for (auto& line : wrapCells(text, width, "  ")) out.push_back(std::move(line));
}

}  // namespace

namespace {

// The order of the tests matters: an owner of "*" hides both flags, and push hides whether fetch
// is set. So acme/app gives "acme/app+push" with push, "acme/app" with fetch alone and "-acme/app"
// with neither.
std::string bindingText(const forwarding::Binding& b) {
  if (b.owner == "*") return "*";
  std::string scope = b.owner + "/" + b.repo;
  if (b.push) return scope + "+push";
  if (!b.fetch) return "-" + scope;
  return scope;
}

}  // namespace

// Each visible record gives one row, in VisibleConsent's order. The key only selects what the
// store describes, and the store may be null, which leaves just the automatic notes under
// Remembered.
std::vector<CredsRow> CredsRows(const sv1::Session& s, forwarding::Approvals* store,
                                const forwarding::GateSession& key, bool asOwner, const std::string& ownerGitHub,
                                const std::string& slug) {
  namespace fw = forwarding;
  const fw::Catalog& catalog = fw::Catalog::Default();
  std::vector<CredsRow> rows;
  const sv1::ClaudeVertex* vertex = s.has_claude_vertex() ? &s.claude_vertex() : nullptr;
  for (const auto& c : VisibleConsent(&s, asOwner)) {
    CredsRow r;
    r.Hostname = c.hostname();
    // When the session acts as its owner on GitHub, the record's own source, bindings and
    // remembered answers play no part, so the row is finished here and Default stays false.
    if (asOwner && c.hostname() == fw::kGitHubHostname) {
      r.Source = ownerGitHub;
      r.Serves = catalog.GitHubUserServes(slug);
      r.NotCovered = catalog.GitHubUserNotCovered();
      rows.push_back(std::move(r));
      continue;
    }
    r.Source = sv1::EndpointConsent::Source_Name(c.source());
    r.Default = c.revision() == 0;
    std::tie(r.Serves, r.NotCovered) = catalog.Scope(c.hostname(), vertex, c.source());
    // NONE at revision 0 is the untouched default, in which the laptop may still be asked; NONE at
    // a later revision was chosen and keeps its plain source name.
    if (c.hostname() == fw::kGitHubHostname && c.source() == sv1::EndpointConsent::NONE && c.revision() == 0)
      r.Source = "anonymous; your laptop on demand";
    // Bindings that cannot be read leave the list empty, and the row is still shown.
    if (auto read = fw::BindingsFromProto(c.bindings()); read.ok())
      for (const auto& b : *read) r.Bindings.push_back(bindingText(b));
    if (store) r.Remembered = store->Describe(c.hostname(), key);
    // One remembered answer starting with "deny" is enough to suppress the automatic notes below,
    // which would otherwise contradict it.
    bool denied = std::any_of(r.Remembered.begin(), r.Remembered.end(),
                              [](const std::string& t) { return gotext::HasPrefix(t, "deny"); });
    if (!denied) {
      if (c.hostname() == fw::kClaudeHostname && c.source() == sv1::EndpointConsent::LAPTOP)
        r.Remembered.insert(r.Remembered.begin(), "auto on attach");
      else if (c.hostname() == fw::kZolvaneHostname && c.source() == sv1::EndpointConsent::SEAT)
        r.Remembered.insert(r.Remembered.begin(), "auto on shell attach (default scope)");
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<sv1::EndpointConsent> VisibleConsent(const sv1::Session* session, bool ownerGitHub) {
  // An absent session takes the same path as an empty one: the result is a github row if the
  // owner's account is used, then the zolvane row.
  static const sv1::Session kEmpty;
  const sv1::Session& s = session ? *session : kEmpty;
  std::vector<sv1::EndpointConsent> rows;
  rows.reserve(size_t(s.endpoint_consent_size()) + 2);
  auto has = [&](std::string_view host) {
    for (const auto& r : s.endpoint_consent()) {
      if (named(r, host)) return true;
    }
    return false;
  };
  // Only a github row made up here goes first; a record the session already has keeps its place
  // among the others.
  if (ownerGitHub && !has(forwarding::kGitHubHostname)) rows.push_back(fresh(forwarding::kGitHubHostname, EC::SOURCE_UNSPECIFIED));
  const bool repository = !forwarding::SessionRepository(s).empty();
  for (const auto& r : s.endpoint_consent()) {
    // Without a repository the github record is left out, unless the session acts as its owner
    // there.
    if (named(r, forwarding::kGitHubHostname) && !ownerGitHub && !repository) continue;
    rows.push_back(r);
  }
  if (!has(forwarding::kZolvaneHostname)) rows.push_back(fresh(forwarding::kZolvaneHostname, EC::NONE));
  // An unset field and an explicit false both mean no gcp row; a gcp record the session already
  // has was copied above regardless.
  if (!has(forwarding::kGCPHostname) && s.has_gcp_wired() && s.gcp_wired()) {
    rows.push_back(fresh(forwarding::kGCPHostname, EC::NONE));
  }
  return rows;
}

// The default case takes in the unspecified source that VisibleConsent gives a made-up github row.
std::string sourceDescription(ConsentSource source) {
  switch (source) {
    case EC::ORG: return "the organization";
    case EC::LAPTOP: return "the owner's laptop";
    case EC::NONE: return "no credential";
    case EC::SEAT: return "your Zolvane identity, delegated";
    case EC::OWNER: return "your login held by Zolvane";
    default: return "the default";
  }
}

// With a gate, its answer is final and the record's bindings are not read. Without one the
// bindings are used less the denials, and unreadable bindings count as none, which credentialState
// shows as "off".
std::vector<forwarding::Binding> githubScopes(const sv1::EndpointConsent& record, const CredentialView& v) {
  if (v.gate) return v.gate->GitHubScopes(v.session);
  auto read = forwarding::BindingsFromProto(record.bindings());
  if (!read.ok()) return {};
  std::vector<forwarding::Binding> out;
  for (auto& b : *read) {
    if (!b.Denies()) out.push_back(std::move(b));
  }
  return out;
}

std::string scopeText(const forwarding::Binding& b) {
  return (b.owner == "*" ? std::string("*") : b.owner + "/" + b.repo) + " " + mode(b);
}

// The exact text "off" matters beyond display, since revocable compares against it to decide
// whether there is anything to turn off.
std::string credentialState(const sv1::EndpointConsent& record, const CredentialView& v) {
  const std::string& host = record.hostname();
  if (host == forwarding::kGitHubHostname) {
    if (!v.gitHubUser.empty()) return SanitizeStripNewlines(v.gitHubUser);
    // Only a chosen NONE ends here. At revision 0 the scopes still decide, so a github row can
    // show scopes while its source is NONE.
    if (record.source() == EC::NONE && record.revision() > 0) return "off";
    std::vector<std::string> parts;
    for (const auto& b : githubScopes(record, v)) parts.push_back(scopeText(b));
    if (parts.empty()) return "off";
    return SanitizeStripNewlines(gotext::Join(parts, " · "));
  }
  if (host == forwarding::kZolvaneHostname) {
    // The source alone is not enough: a seat must be present and hold an approval before the row
    // counts as on.
    if (record.source() != EC::SEAT || !v.seat || !v.seat->Approved().second) return "off";
    return v.seat->Narrow() ? "on (default scope)" : "on (wider)";
  }
  if (record.source() == EC::NONE) return "off";
  auto entry = catalog().Lookup(host);
  // A host the catalog does not know counts as plain too, so with the laptop as its source it is
  // on only if the gate allows its use.
  bool plain = !entry || (!entry->seat && !entry->pushed && !entry->model);
  if (plain && record.source() == EC::LAPTOP && v.gate) {
    if (!v.gate->Allowed({host, "", forwarding::kOpUse})) return "off";
  }
  // Claude is put to the gate whatever its source, short of NONE. The model's own row replaces
  // "on" only after the gate allows it, and without a gate claudeRow is not called.
  if (host == forwarding::kClaudeHostname && v.gate) {
    if (!v.gate->Allowed({forwarding::kClaudeHostname, "", forwarding::kOpUse})) return "off";
    if (v.claudeRow) {
      std::string row = v.claudeRow();
      if (!row.empty()) return row;
    }
  }
  return "on";
}

std::vector<std::string> seatIdentity(const CredentialView& v) {
  std::vector<std::string> out;
  if (!v.seat) return out;
  auto [owner, delegate] = v.seat->Identities();
  // If the seat has no owner ID yet, the session's owner stands in; if both are empty the line is
  // dropped.
  std::string ownerID = owner.ID.empty() && v.session ? v.session->owner() : owner.ID;
  if (!ownerID.empty()) {
    out.push_back("acts as: " + SanitizeStripNewlines(labelled(ownerID, owner.Name)) + ", you, the session's owner");
  }
  if (!delegate.ID.empty()) {
    out.push_back("through: your develop delegate " + SanitizeStripNewlines(labelled(delegate.ID, delegate.Name)));
  }
  auto [scope, approved] = v.seat->Approved();
  if (approved) {
    std::vector<std::string> groups;
    for (const auto& g : scope.Groups) groups.push_back(labelled(g.ID, g.Name));
    out.push_back("at: " + SanitizeStripNewlines(gotext::Join(groups, ", ")) + ", each including every group under it");
    out.push_back(fmt::format("with {} capabilities: {}", scope.Capabilities.size(),
                              SanitizeStripNewlines(gotext::Join(scope.Capabilities, ", "))));
  }
  return out;
}

// The source line is always present; the others appear only when they have content. Each entry is
// wrapped separately, so one entry may fill several of the returned lines.
std::vector<std::string> credentialDetail(const sv1::EndpointConsent& record, const CredentialView& v) {
  std::vector<std::string> out;
  std::string source = "source: " + sourceDescription(record.source());
  if (record.revision() == 0) source += " (default)";
  addWrapped(out, source, v.columns);
  const sv1::ClaudeVertex* vertex = v.session && v.session->has_claude_vertex() ? &v.session->claude_vertex() : nullptr;
  auto [served, uncovered] = catalog().Scope(record.hostname(), vertex, record.source());
  if (!served.empty()) addWrapped(out, "served by: " + SanitizeStripNewlines(served), v.columns);
  if (!uncovered.empty()) addWrapped(out, "not covered: " + SanitizeStripNewlines(uncovered), v.columns);
  if (record.hostname() == forwarding::kZolvaneHostname && record.source() == EC::SEAT) {
    for (const auto& line : seatIdentity(v)) addWrapped(out, line, v.columns);
  }
  if (v.gate) {
    auto remembered = v.gate->Remembered(record.hostname());
    if (!remembered.empty()) {
      addWrapped(out, "remembered on this laptop: " + SanitizeStripNewlines(gotext::Join(remembered, ", ")), v.columns);
    }
  }
  return out;
}

std::vector<std::string> userGitHubDetail(const CredentialView& v) {
  std::vector<std::string> out;
  // The app name is cleaned before the catalog builds its sentence around it.
  addWrapped(out, "served by: " + catalog().GitHubUserServes(SanitizeStripNewlines(v.gitHubUserApp)), v.columns);
  addWrapped(out, "not covered: " + catalog().GitHubUserNotCovered(), v.columns);
  addWrapped(out,
             "This session acts on GitHub as its owner, as it was created to: its github source and bindings are not "
             "used and are not changed here, and logging in or out never changes that. zolva develop github status "
             "and logout manage the account.",
             v.columns);
  return out;
}

// Expects in `state` what credentialState returned for the same record and view. Github ignores it
// and lists scopes one by one; other hosts offer a single item, or none when the state is "off".
std::vector<CredentialItem> revocable(const sv1::EndpointConsent& record, const std::string& state,
                                      const CredentialView& v) {
  std::vector<CredentialItem> items;
  if (record.hostname() == forwarding::kGitHubHostname) {
    // This comes before the scopes are read, so a github source that was turned off offers nothing
    // even if the gate still lists scopes.
    if (record.source() == EC::NONE && record.revision() > 0) return items;
    for (const auto& b : githubScopes(record, v)) {
      std::string label = "github:" + SanitizeStripNewlines(b.owner == "*" ? std::string("*") : b.owner + "/" + b.repo);
      items.push_back({label, mode(b)});
      // A fetch and push scope gives two items: "github:acme/app" for the whole and
      // "github:acme/app+push" to drop just the push. A scope with push alone gives one, with the
      // hint "push".
      if (b.fetch && b.push) items.push_back({label + "+push", "the push alone"});
    }
    return items;
  }
  if (state == "off") return items;
  items.push_back({SanitizeStripNewlines(record.hostname()), "turn it off"});
  return items;
}

std::vector<ConsentSource> menuSources(const sv1::EndpointConsent& record, bool vertexRoute,
                                       const std::function<bool()>& googleOffered) {
  auto entry = catalog().Lookup(record.hostname());
  std::vector<ConsentSource> out;
  // The first match wins: an entry marked both owner and org is offered OWNER but not ORG.
  if (!entry) {
    out = {EC::LAPTOP, EC::ORG, EC::NONE};
  } else if (entry->seat) {
    out = {EC::SEAT, EC::NONE};
  } else if (entry->owner) {
    out = {EC::LAPTOP, EC::OWNER, EC::NONE};
  } else if (entry->org) {
    out = {EC::LAPTOP, EC::ORG, EC::NONE};
  } else {
    out = {EC::LAPTOP, EC::NONE};
  }
  const bool asks = record.hostname() == forwarding::kGCPHostname ||
                    (record.hostname() == forwarding::kClaudeHostname && vertexRoute);
  // The callback comes last because it may make a remote call: it runs only for the hosts above
  // and only if OWNER is not the current source. An empty callback counts as a refusal. Erasing
  // does nothing to a list without OWNER.
  if (asks && record.source() != EC::OWNER && !(googleOffered && googleOffered())) {
    std::erase(out, EC::OWNER);
  }
  return out;
}

CredentialItem sourceItem(ConsentSource source, ConsentSource current) {
  CredentialItem item;
  item.label = source == EC::NONE ? "No credential" : "From " + sourceDescription(source);
  switch (source) {
    case EC::ORG: item.hint = "the organization's, where it has one"; break;
    case EC::LAPTOP: item.hint = "your credential, while a laptop is attached"; break;
    case EC::NONE: item.hint = "its requests are refused"; break;
    case EC::SEAT: item.hint = "zolva and the MCP servers act as you, while this terminal is attached"; break;
    default: break;
  }
  if (source == current) item.hint += " (now)";
  return item;
}

// Blocks the caller for as long as the request takes, within its limit.
bool googleOffered(const Context& ctx, platform::sandbox::SessionsClient& client, const std::string& sessionName) {
  // The parent is all that stands before the first "/sessions/": "a/b/sessions/s1" gives "a/b". A
  // name without that part returns false with no request sent.
  size_t at = sessionName.find("/sessions/");
  if (at == std::string::npos) return false;
  sv1::GetGoogleUserAuthRequest req;
  req.set_parent(sessionName.substr(0, at));
  auto [gctx, cancel] = WithTimeout(ctx, std::chrono::seconds(10));
  auto got = client.GetGoogleUserAuth(gctx, req);
  cancel();
  return got.ok() && got->offered();
}

std::string sourceChangedNote(const std::string& name, ConsentSource source) {
  if (source == EC::NONE) return name + " is turned off: its requests are refused";
  return name + " now comes from " + sourceDescription(source);
}

// The fallback is returned as it is; only the joined notes are cleaned, so "a" and "b" give "a; b"
// on one line.
std::string editedNote(const std::vector<std::string>& notes, const std::string& fallback) {
  if (notes.empty()) return fallback;
  return SanitizeStripNewlines(gotext::Join(notes, "; "));
}

// The short list folds the push into one bracketed form; the longer one spells it out and adds the
// form for all of an owner's repositories. The registry's name comes from the catalog in both.
std::string entryForms(bool withOwnerStar) {
  std::vector<std::string> forms = {"github:OWNER/REPO[+push]", "claude", catalog().RegistryHostname(), "zolvane"};
  if (withOwnerStar) {
    forms = {"github:OWNER/REPO", "github:OWNER/REPO+push", "github:OWNER/*", "claude", catalog().RegistryHostname(),
             "zolvane"};
  }
  return gotext::Join(forms, ", ");
}

}  // namespace zolva::develop::attach
