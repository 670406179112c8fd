// `develop creds`: one session's credentials with their sources, bindings
// and what this laptop remembers, who serves the laptop's credentials and
// the consent trail; or, with --source, --revoke and --forget, changes to
// them, each audited on the plane as made from the command line.
#include "base/gotext.h"
#include "cli/command.h"
#include "cli/flag.h"
#include "commands/develop/develop.h"
#include "commands/develop/develop_commands.h"
#include "commands/reserved/reserved.h"
#include "develop/attach/credentials.h"
#include "develop/client/list.h"
#include "develop/client/summary.h"
#include "develop/forwarding/consent.h"
#include "frame/table.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::commands::develop {

std::string servingText(const sv1::Session& s, const Time& now);

namespace {

namespace fw = forwarding;

const fw::Catalog& catalog() { return fw::Catalog::Default(); }

using sourceWrite = std::pair<std::string, sv1::EndpointConsent::Source>;

struct credsSource {
  std::string Hostname, Source;
  bool Default = false;
  std::vector<std::string> Bindings, Remembered;
  std::string Serves, NotCovered;
};

nlohmann::ordered_json toJSON(const credsSource& r) {
  nlohmann::ordered_json j;
  j["hostname"] = r.Hostname;
  j["source"] = r.Source;
  if (r.Default) j["default"] = true;
  if (!r.Bindings.empty()) j["bindings"] = r.Bindings;
  if (!r.Remembered.empty()) j["remembered"] = r.Remembered;
  if (!r.Serves.empty()) j["serves"] = r.Serves;
  if (!r.NotCovered.empty()) j["not_covered"] = r.NotCovered;
  return j;
}

Result<std::vector<sourceWrite>> parseSourceWrites(const std::vector<std::string>& values) {
  std::vector<sourceWrite> out;
  std::vector<std::string> names = catalog().Hostnames();
  for (const std::string& value : values) {
    size_t eq = value.find('=');
    if (eq == std::string::npos)
      return zolva::Errorf("--source {}: want HOST=laptop|org|owner|off", gotext::Quote(value));
    std::string host = gotext::TrimSpace(value.substr(0, eq));
    if (host == "oci") host = catalog().RegistryHostname();
    if (std::find(names.begin(), names.end(), host) == names.end()) {
      return zolva::Errorf("--source {}: {} is not a credential this zolva knows (want one of {}); if the session offers "
                           "it, upgrade zolva, as newer releases add credentials",
                           gotext::Quote(value), gotext::Quote(host), gotext::Join(names, ", "));
    }
    auto source = dv::ParseSourceSpelling(value.substr(eq + 1));
    if (!source.ok()) return Wrapf(source.error(), "--source {}", value);
    if (host == fw::kZolvaneHostname && *source != sv1::EndpointConsent::NONE) {
      return zolva::Errorf("--source {}: zolvane takes off alone here; to turn it on: zolva develop SESSION --with zolvane",
                           value);
    }
    out.emplace_back(host, *source);
  }
  return out;
}

std::string bindingText(const fw::Binding& b) {
  if (b.owner == "*") return "*";
  std::string scope = b.owner + "/" + b.repo;
  if (b.push) return scope + "+push";
  if (!b.fetch) return "-" + scope;
  return scope;
}

std::vector<credsSource> credsSources(developImpl& dev, const Context& ctx, const sv1::Session& s, const githubUser& gh) {
  fw::Approvals* store = dev.approvalStore().get();
  fw::GateSession key = dev.gateSession(ctx, s);
  bool asOwner = s.github_identity() == sv1::Session::GITHUB_IDENTITY_OWNER;
  std::vector<credsSource> rows;
  const sv1::ClaudeVertex* vertex = s.has_claude_vertex() ? &s.claude_vertex() : nullptr;
  for (const auto& c : attach::VisibleConsent(&s, asOwner)) {
    credsSource r;
    r.Hostname = c.hostname();
    if (asOwner && c.hostname() == fw::kGitHubHostname) {
      r.Source = "user: " + gh.label(s);
      std::string slug = gh.auth ? clean(gh.auth->app_slug()) : "";
      r.Serves = catalog().GitHubUserServes(slug);
      r.NotCovered = catalog().GitHubUserNotCovered();
      rows.push_back(std::move(r));
      continue;
    }
    r.Source = sv1::EndpointConsent::Source_Name(c.source());
    r.Default = c.revision() == 0;
    std::tie(r.Serves, r.NotCovered) = catalog().Scope(c.hostname(), vertex, c.source());
    if (c.hostname() == fw::kGitHubHostname && c.source() == sv1::EndpointConsent::NONE && c.revision() == 0)
      r.Source = "anonymous; your laptop on demand";
    if (auto read = fw::BindingsFromProto(c.bindings()); read.ok())
      for (const auto& b : *read) r.Bindings.push_back(bindingText(b));
    if (store) r.Remembered = store->Describe(c.hostname(), key);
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

nlohmann::ordered_json githubUserView(const githubUser& gh) {
  nlohmann::ordered_json j;
  j["supported"] = true;
  j["user_github"] = gh.allowed;
  const sv1::GitHubUserAuth none;
  const sv1::GitHubUserAuth& a = gh.auth ? *gh.auth : none;
  j["enrolled"] = a.enrolled();
  if (!a.login().empty()) j["login"] = a.login();
  if (a.user_id() != 0) j["user_id"] = a.user_id();
  j["valid"] = a.valid();
  if (!a.app_slug().empty()) j["app_slug"] = a.app_slug();
  return j;
}

bool writesGitHub(const std::vector<std::string>& revoke, const std::vector<sourceWrite>& writes) {
  for (const auto& r : revoke)
    if (r.size() >= 7 && gotext::HasPrefix(r, "github:")) return true;
  for (const auto& w : writes)
    if (w.first == fw::kGitHubHostname) return true;
  return false;
}

}  // namespace

Status developImpl::CredsRead(const Context& ctx, const std::string& arg, int32_t limit) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  ZOLVA_ASSIGN_OR_RETURN(sv1::Session s, resolveOne(ctx, arg, false));
  ZOLVA_ASSIGN_OR_RETURN(dv::ConsentTrail trail, sessions->ListConsentChanges(ctx, s.name(), limit > 0 ? limit : 10));
  githubUser gh = readGitHubUser(ctx);
  std::vector<credsSource> rows = credsSources(*this, ctx, s, gh);
  Time at = now();
  std::string serving = servingText(s, at);
  if (OutputFormat == "json") {
    nlohmann::ordered_json view;
    view["sources"] = nlohmann::ordered_json::array();
    for (const auto& r : rows) view["sources"].push_back(toJSON(r));
    view["serving"] = serving;
    if (auto f = dv::ForwardingAt(s, at)) {
      nlohmann::ordered_json claim;
      claim["kind"] = f->Kind;
      claim["since"] = f->Since;
      claim["endpoints"] = f->Endpoints;
      view["forwarding"] = claim;
    }
    view["trail"] = nlohmann::ordered_json::array();
    for (const auto& e : dv::Trail(trail.changes)) view["trail"].push_back(dv::ToJSON(e));
    if (trail.truncated) view["truncated"] = true;
    if (s.github_identity() == sv1::Session::GITHUB_IDENTITY_OWNER) view["github_user"] = githubUserView(gh);
    return PrintJSON(view);
  }
  {
    auto tbl = table::CreateStandardTable({"HOSTNAME", "SOURCE", "BINDINGS", "THIS LAPTOP"}, *Out);
    for (const auto& r : rows) {
      tbl->Append({clean(r.Hostname), clean(r.Source + (r.Default ? " (default)" : "")),
                   clean(r.Bindings.empty() ? "-" : gotext::Join(r.Bindings, ", ")),
                   clean(r.Remembered.empty() ? "-" : gotext::Join(r.Remembered, ", "))});
    }
    tbl->Render();
  }
  for (const auto& r : rows) {
    if (r.Serves.empty()) continue;
    Printf("\n{}: {}\n", clean(r.Hostname), clean(r.Serves));
    if (!r.NotCovered.empty()) Printf("  not covered: {}\n", clean(r.NotCovered));
  }
  Printf("\nServing laptop credentials: {}\n\n", clean(serving));
  if (trail.changes.empty()) {
    Println("No consent changes yet.");
    return OkStatus();
  }
  Println("Recent changes:");
  auto tbl = table::CreateStandardTable({"WHEN", "HOSTNAME", "SOURCE", "SCOPE", "ACTOR", "REV"}, *Out);
  for (auto row : dv::TrailRows(trail.changes)) {
    for (auto& cell : row) cell = clean(cell);
    tbl->Append(std::move(row));
  }
  tbl->Render();
  Out->flush();
  if (trail.truncated) Infof("Older entries exist; --limit N shows more of them (200 at most).\n");
  return OkStatus();
}

Status developImpl::forgetRepository(const fw::GateSession& key, const sv1::Session& s) {
  fw::Approvals* store = approvalStore().get();
  if (!store) return OkStatus();
  ZOLVA_ASSIGN_OR_RETURN(int n, store->ForgetSession(key));
  const char* ending = n == 1 ? "y" : "ies";
  std::string repository = fw::SessionRepository(s);
  if (!key.repository.empty()) {
    Infof("this laptop: forgot {} remembered entr{} for {} and this session\n", n, ending, clean(key.repository));
  } else if (!repository.empty()) {
    Infof("this laptop: forgot {} remembered entr{} for this session; run it from a checkout of {} to forget the "
          "repository's\n",
          n, ending, clean(repository));
  } else {
    Infof("this laptop: forgot {} remembered entr{} for this session\n", n, ending);
  }
  return OkStatus();
}

Status developImpl::CredsWrite(const Context& ctx, const std::string& arg, const std::vector<std::string>& revoke,
                               bool forget, const std::vector<sourceWrite>& writes) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  ZOLVA_ASSIGN_OR_RETURN(sv1::Session s, resolveOne(ctx, arg, false));
  dv::Creds editor = creds(ctx, s);
  if (writesGitHub(revoke, writes) && s.github_identity() == sv1::Session::GITHUB_IDENTITY_OWNER) {
    Infof("github: this session acts on GitHub as you, so its github source and bindings serve nothing; the change "
          "below is recorded and changes nothing for it\n");
  }
  auto apply = [&](dv::CredsResult r) -> Status {
    for (const std::string& line : r.lines) Infof("{}\n", clean(line));
    if (r.session) s = *r.session;
    if (r.err) return r.err;
    return OkStatus();
  };
  for (const auto& [host, source] : writes)
    ZOLVA_RETURN_IF_ERROR(apply(editor.SetSource(ctx, s, host, source, sv1::ConsentChange::CONSENT_CLI)));
  for (const std::string& entry : revoke)
    ZOLVA_RETURN_IF_ERROR(apply(editor.Revoke(ctx, s, entry, sv1::ConsentChange::CONSENT_CLI)));
  if (forget) ZOLVA_RETURN_IF_ERROR(forgetRepository(editor.Session, s));
  if (OutputFormat == "json") return PrintJSON(dv::ToJSON(dv::Summarize(s)));
  return OkStatus();
}

std::unique_ptr<cli::Command> developCreds(std::shared_ptr<family> fam) {
  struct credsOptions {
    std::vector<std::string> Revoke, Source;
    bool Forget = false;
    int Limit = 0;
  };
  auto o = std::make_shared<credsOptions>();
  const std::string registry = catalog().RegistryHostname();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Creds.Use({"SESSION", "[--revoke ENTRY]...", "[--forget]", "[--source HOST=laptop|org|owner|off]...",
                           outputUse({"json", "table"})}),
      "Show or change a development session's credentials.");
  cmd->long_help =
      "With no flag, show the session's credentials: each one's source (\"default\" when no one has written it), its "
      "bindings, and what this laptop remembers for it; who is serving the laptop's credentials right now; and the "
      "latest entries of the audited consent trail. -o json prints all three.\n\n"
      "To reach more, use zolva develop SESSION --with ENTRY. To take something back or change where a credential "
      "comes from:\n"
      "  --revoke ENTRY (claude, " +
      registry +
      ", zolvane, github:OWNER/REPO[+push]; repeatable) removes it from the session, audited, and from this laptop's "
      "remembered entries; github:OWNER/REPO+push takes back the push alone. For what this laptop approves without "
      "asking — claude, zolvane, the session's own repository, a remote of its checkout — it also remembers a deny, "
      "which a later --with ENTRY takes back.\n"
      "  --forget removes everything this laptop remembers for the session's repository, and writes nothing to the "
      "session.\n"
      "  --source HOST=laptop|org|owner|off (repeatable) writes where a credential comes from, audited: laptop is "
      "this machine (and remembers its default scope allowed here), org the organization's credential, off nothing "
      "(and both forget what this laptop remembered allowing), owner your own login held by Zolvane, which the plane "
      "serves with no laptop attached (claude, after zolva develop claude login). zolvane takes off alone here; turn "
      "it back on with --with zolvane.\n\n"
      "Remembered entries live in this laptop's zolva config directory (develop/approvals.json, mode 0600) and apply "
      "to every session on the same group and repository. Nothing the control plane sends writes them. Names, "
      "sources, and scopes only; no credential is ever on the trail or in the file.";
  cmd->args = exactArgs(1);
  cmd->disable_flags_in_use_line = true;
  cmd->LocalFlags().StringArrayVar(&o->Revoke, "revoke", "", {},
                              "take back an entry: claude, " + registry +
                                  ", zolvane, github:OWNER/REPO, or github:OWNER/REPO+push (the push alone); repeatable");
  cmd->LocalFlags().BoolVar(&o->Forget, "forget", "", false,
                       "remove everything this laptop remembers for the session's repository; nothing is written to "
                       "the session");
  cmd->LocalFlags().StringArrayVar(&o->Source, "source", "", {},
                              "where a credential comes from, HOST=laptop|org|owner|off; repeatable");
  cmd->LocalFlags().IntVar(&o->Limit, "limit", "", 0,
                        "how many of the latest trail entries a read shows (default 10, 200 at most)");
  (void)cmd->LocalFlags().MarkHidden("limit");
  cmd->run = [fam, o](cli::Command& c, const cli::Args& args) -> Status {
    ZOLVA_ASSIGN_OR_RETURN(auto writes, parseSourceWrites(o->Source));
    if (!writes.empty() || !o->Revoke.empty() || o->Forget)
      return fam->impl->CredsWrite(c.GetContext(), args[0], o->Revoke, o->Forget, writes);
    return fam->impl->CredsRead(c.GetContext(), args[0], o->Limit);
  };
  return cmd;
}

}  // namespace zolva::commands::develop
