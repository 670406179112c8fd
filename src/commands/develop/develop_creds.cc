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
#include "develop/client/describe.h"
#include "develop/forwarding/consent.h"
#include "frame/table.h"

namespace zolva::commands::develop {


namespace {

namespace fw = forwarding;

// The command has two paths, chosen by its flags: CredsRead gathers rows, the serving state and
// the trail for one session and prints them, while CredsWrite applies source changes, then
// revocations, then the local forget. Both connect first and resolve the SESSION argument to a
// single session. Source values are parsed before either path starts, so a misspelled one fails
// before anything is contacted or changed. Writes go one at a time through a shared editor, each
// working from the session the last one returned.
const fw::Catalog& catalog() { return fw::Catalog::Default(); }

using sourceWrite = std::pair<std::string, sv1::EndpointConsent_Source>;

using credsSource = attach::CredsRow;

// Hostname and source are present in each row; the other keys appear only when they have something
// to say, so a reader must treat a missing key as empty or false.
JSONValue toJSON(const credsSource& r) {
  JSONValue j = JSONValue::Object();
  j["hostname"] = r.Hostname;
  j["source"] = r.Source;
  if (r.Default) j["default"] = true;
  if (!r.Bindings.empty()) j["bindings"] = JSONValue(r.Bindings);
  if (!r.Remembered.empty()) j["remembered"] = JSONValue(r.Remembered);
  if (!r.Serves.empty()) j["serves"] = r.Serves;
  if (!r.NotCovered.empty()) j["not_covered"] = r.NotCovered;
  return j;
}

// Turns each HOST=SOURCE into a pair, keeping the order given; a host named twice stays two
// writes. One bad value fails the whole list. The split is at the first equals sign, so HOST=a=b
// looks up the source "a=b".
Result<std::vector<sourceWrite>> parseSourceWrites(const std::vector<std::string>& values) {
  std::vector<sourceWrite> out;
  std::vector<std::string> names = catalog().Hostnames();
  for (const std::string& value : values) {
    size_t eq = value.find('=');
    if (eq == std::string::npos)
      return zolva::Errorf("--source {}: want HOST=laptop|org|owner|off", gotext::Quote(value));
    std::string host = gotext::TrimSpace(value.substr(0, eq));
    // oci is a short spelling for the registry. It is replaced before the lookup, so "oci=org" is
    // checked and written under the registry's hostname.
    if (host == "oci") host = catalog().RegistryHostname();
    if (std::find(names.begin(), names.end(), host) == names.end()) {
      return zolva::Errorf("--source {}: {} is not a credential this zolva knows (want one of {}); if the session offers "
                           "it, upgrade zolva, as newer releases add credentials",
                           gotext::Quote(value), gotext::Quote(host), gotext::Join(names, ", "));
    }
    auto source = dv::ParseSourceSpelling(value.substr(eq + 1));
    if (!source.ok()) return Wrapf(source.error(), "--source {}", value);
    // Turning zolvane on belongs to --with, so any source but off is refused here with the command
    // to use instead.
    if (host == fw::kZolvaneHostname && *source != dv::kSourceNone) {
      return zolva::Errorf("--source {}: zolvane takes off alone here; to turn it on: zolva develop SESSION --with zolvane",
                           value);
    }
    out.emplace_back(host, *source);
  }
  return out;
}

// The read view and its JSON both come from these rows. The GitHub login label and app slug are
// passed along with the owner flag, and the slug is empty when there is no GitHub record.
std::vector<credsSource> credsSources(developImpl& dev, const Context& ctx, const sv1::Session& s, const githubUser& gh) {
  bool asOwner = dv::RecordOf(s).githubOwner;
  std::string slug = gh.auth ? clean(gh.auth->appSlug) : "";
  return attach::CredsRows(s, dev.approvalStore().get(), dev.gateSession(ctx, s), asOwner, "user: " + gh.label(s), slug);
}

// Without a GitHub record the fields are read from an empty one, so the object keeps its shape.
// The login, user id and app slug are left out when empty or zero.
JSONValue githubUserView(const githubUser& gh) {
  JSONValue j = JSONValue::Object();
  j["supported"] = true;
  j["user_github"] = gh.allowed;
  const dv::GitHubAuthRecord none;
  const dv::GitHubAuthRecord& a = gh.auth ? *gh.auth : none;
  j["enrolled"] = a.enrolled;
  if (!a.login.empty()) j["login"] = a.login;
  if (a.userID != 0) j["user_id"] = a.userID;
  j["valid"] = a.valid;
  if (!a.appSlug.empty()) j["app_slug"] = a.appSlug;
  return j;
}

// True when any revoked entry is a github: one or any source write names the GitHub host.
// CredsWrite uses it only to decide on a notice.
bool writesGitHub(const std::vector<std::string>& revoke, const std::vector<sourceWrite>& writes) {
  for (const auto& r : revoke)
    if (r.size() >= 7 && gotext::HasPrefix(r, "github:")) return true;
  for (const auto& w : writes)
    if (w.first == fw::kGitHubHostname) return true;
  return false;
}

}  // namespace

// JSON returns early with everything in one object; the table form prints rows, coverage, serving
// state and trail in turn. Both are built from the same rows and trail.
Status developImpl::CredsRead(const Context& ctx, const std::string& arg, int32_t limit) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  ZOLVA_ASSIGN_OR_RETURN(dv::Boxed<sv1::Session> s, resolveOne(ctx, arg, false));
  ZOLVA_ASSIGN_OR_RETURN(dv::TrailView trail,
                         sessions->ConsentTrailView(ctx, dv::RecordOf(*s).name, limit));
  githubUser gh = readGitHubUser(ctx);
  std::vector<credsSource> rows = credsSources(*this, ctx, *s, gh);
  // One time is used for both the serving text and the forwarding claim. Two readings of the clock
  // could let a claim lapse between them and make the JSON contradict itself.
  Time at = now();
  std::string serving = dv::ServingText(*s, at);
  if (OutputFormat == "json") {
    JSONValue view = JSONValue::Object();
    // Set before the loop so that a session with no rows still gives an empty array.
    view["sources"] = JSONValue::Array();
    for (const auto& r : rows) view["sources"].push_back(toJSON(r));
    view["serving"] = serving;
    // The forwarding key is present only while a claim holds at that time.
    if (auto f = dv::ForwardingAt(*s, at)) {
      JSONValue claim = JSONValue::Object();
      claim["kind"] = f->Kind;
      claim["since"] = f->Since;
      claim["endpoints"] = JSONValue(f->Endpoints);
      view["forwarding"] = claim;
    }
    view["trail"] = trail.JSON;
    if (trail.Truncated) view["truncated"] = true;
    // Only a session that acts on GitHub as its owner carries the user's GitHub details, though
    // they are read for each call.
    if (dv::RecordOf(*s).githubOwner) view["github_user"] = githubUserView(gh);
    return PrintJSON(view);
  }
  {
    auto tbl = table::CreateStandardTable({"HOSTNAME", "SOURCE", "BINDINGS", "THIS LAPTOP"}, Out);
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
  if (trail.Rows.empty()) {
    Println("No consent changes yet.");
    return OkStatus();
  }
  Println("Recent changes:");
  auto tbl = table::CreateStandardTable({"WHEN", "HOSTNAME", "SOURCE", "SCOPE", "ACTOR", "REV"}, Out);
  // The row is copied so its cells can be cleaned in place and then moved into the table, leaving
  // the trail as it was.
  for (auto row : trail.Rows) {
    for (auto& cell : row) cell = clean(cell);
    tbl->Append(std::move(row));
  }
  tbl->Render();
  // The table is flushed first so that the hint about older entries comes after it.
  Out.flush();
  if (trail.Truncated) Infof("Older entries exist; --limit N shows more of them (200 at most).\n");
  return OkStatus();
}

// Touches this laptop's store alone, and with no store it succeeds silently. How much is forgotten
// depends on the key: with a repository in it the message covers the repository and the session.
// Without one it covers only the session, and points to a checkout when the session does have a
// repository.
Status developImpl::forgetRepository(const fw::GateSession& key, const sv1::Session& s) {
  fw::Approvals* store = approvalStore().get();
  if (!store) return OkStatus();
  ZOLVA_ASSIGN_OR_RETURN(int n, store->ForgetSession(key));
  // The suffix completes "entr": 1 gives "entry", while 0 and 3 give "entries".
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

// The changes are not one transaction. The first error stops the run, and the sources or
// revocations already applied stay applied. Since --forget comes last, a failed write also leaves
// the laptop's remembered entries for the repository in place.
Status developImpl::CredsWrite(const Context& ctx, const std::string& arg, const std::vector<std::string>& revoke,
                               bool forget, const std::vector<sourceWrite>& writes) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  ZOLVA_ASSIGN_OR_RETURN(dv::Boxed<sv1::Session> s, resolveOne(ctx, arg, false));
  dv::Creds editor = creds(ctx, *s);
  // This only informs; the writes below still go ahead and are recorded.
  if (writesGitHub(revoke, writes) && dv::RecordOf(*s).githubOwner) {
    Infof("github: this session acts on GitHub as you, so its github source and bindings serve nothing; the change "
          "below is recorded and changes nothing for it\n");
  }
  // The lines are printed and the returned session is stored before the error is looked at. A
  // write that got part of the way is therefore still reported, and the next one starts from the
  // newest record.
  auto apply = [&](dv::CredsResult r) -> Status {
    for (const std::string& line : r.lines) Infof("{}\n", clean(line));
    if (r.session) dv::Assign(*s, *std::as_const(r.session));
    if (r.err) return r.err;
    return OkStatus();
  };
  for (const auto& [host, source] : writes)
    ZOLVA_RETURN_IF_ERROR(apply(editor.SetSource(ctx, *s, host, source, dv::kViaConsentCLI)));
  for (const std::string& entry : revoke)
    ZOLVA_RETURN_IF_ERROR(apply(editor.Revoke(ctx, *s, entry, dv::kViaConsentCLI)));
  // The editor's own key is reused, so forgetting applies to the same instance and repository the
  // edits were made under.
  if (forget) ZOLVA_RETURN_IF_ERROR(forgetRepository(editor.Session, *s));
  if (OutputFormat == "json") return PrintJSON(dv::SummaryJSON(*s));
  return OkStatus();
}

// The flags write into a shared options object through raw pointers. The run closure also holds
// that object, which keeps it alive as long as the command can run.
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
  // Exactly one argument is required, which is what lets run read args[0] without a check.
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
  // The default is 10 and values outside 1 to 200 are refused. The flag is hidden from the help,
  // and the read names it only when the trail was cut short.
  cli::InRange(cmd->LocalFlags().IntVar(&o->Limit, "limit", "", 10,
                                        "how many of the latest trail entries a read shows (200 at most)"),
               1, 200);
  (void)cmd->LocalFlags().MarkHidden("limit");
  // Any of --source, --revoke or --forget makes this a write, and --limit is then unused. The
  // family object is reached through fam at run time, because it does not exist yet when the
  // command is built.
  cmd->run = [fam, o](cli::Command& c, const cli::Args& args) -> Status {
    ZOLVA_ASSIGN_OR_RETURN(auto writes, parseSourceWrites(o->Source));
    if (!writes.empty() || !o->Revoke.empty() || o->Forget)
      return fam->impl->CredsWrite(c.GetContext(), args[0], o->Revoke, o->Forget, writes);
    return fam->impl->CredsRead(c.GetContext(), args[0], o->Limit);
  };
  return cmd;
}

}  // namespace zolva::commands::develop
