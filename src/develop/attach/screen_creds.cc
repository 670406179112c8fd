// The Credentials pages: the list of the session's credential endpoints,
// each endpoint's actions (switch the claude route, allow more, revoke, set
// the source, widen zolvane) and their sub-pages. Every write goes to the
// session record with the menu as the change's channel.
#include <algorithm>

#include "base/sanitize.h"
#include "develop/attach/credentials.h"
#include "develop/attach/model.h"
#include "develop/attach/screen_creds.h"
#include "develop/creds/creds.h"
#include "develop/forwarding/catalog.h"
#include "develop/forwarding/consent.h"
#include "develop/forwarding/gate.h"
#include "develop/forwarding/with.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

using EC = sv1::EndpointConsent;
using style::SanitizeStripNewlines;

// Runs the Credentials part of the menu as nested pages: credentialsPage lists the endpoints,
// credentialActions offers what one endpoint permits, and the chosen action runs its own page.
// Sub-pages return a PageResult, whose message becomes the note on the list and whose close flag
// is passed up until the menu ends. The Screen's session is the shared state: allowing, revoking
// and setting a source store the session their write returned, and credentialsPage rebuilds its
// rows from it on each turn. Changes that touch zolvane also ask for consent or kick the seat.
constexpr auto kLimit = std::chrono::seconds(10);
constexpr char kListFooter[] = "\u2191/\u2193 select \u00b7 Enter choose \u00b7 Esc back";

// Null without an attach, as are seatOf and editorOf; callers check before use.
const Options* options(Screen& s) { return s.a ? &s.a->options() : nullptr; }
Seat* seatOf(Screen& s) { return s.a ? s.a->options().Seat.get() : nullptr; }
CredentialEditor* editorOf(Screen& s) { return s.a ? s.a->options().Creds : nullptr; }
std::string gitHubUserOf(Screen& s) { return s.a ? s.a->options().GitHubUser : ""; }

// The view borrows instead of owning: session points into s.session, and gate, seat and the
// claudeRow callback depend on the attach. Build it again for each page and do not keep it past
// the Screen.
CredentialView viewOf(Screen& s) {
  CredentialView v;
  v.session = s.session ? &*s.session : nullptr;
  if (const Options* o = options(s)) {
    v.gate = o->Gate.get();
    v.seat = o->Seat.get();
    v.gitHubUser = o->GitHubUser;
    v.gitHubUserApp = o->GitHubUserApp;
    GRPCAttacher* a = s.a;
    // Deferred, so the model state is read when the row is wanted and not when the view is built.
    v.claudeRow = [a] { return a->modelState().claudeRow(); };
  }
  v.columns = s.size ? s.size->get().cols : 0;
  return v;
}

// The returned session becomes the current one; the note is the editor's.
std::string edited(Screen& s, const CredsResult& r, const std::string& fallback) {
  // A result without a session leaves the current one in place.
  if (r.session) s.session = *r.session;
  return editedNote(r.lines, fallback);
}

// A text input on its own page: (note, submitted, closed).
Input entryPage(Screen& s, const Context& ctx, StdinPump& pump, const std::string& title,
                std::vector<std::string> body, const std::string& footer, const Submit& submit) {
  Page parts;
  parts.title = title;
  parts.body = std::move(body);
  parts.footer = footer;
  return inputPage(s, ctx, pump, submit, parts);
}

bool holdsGitHubScopes(const forwarding::WithSpec& spec) { return !spec.github.empty(); }

// Callers must make sure an editor exists; credentialActions offers this page only when Creds is
// set. The entry is applied inside submit, while the input page is still up, and any seat consent
// follows after that page has ended.
PageResult allowMore(Screen& s, const Context& ctx, StdinPump& pump) {
  CredentialEditor* editor = editorOf(s);
  std::string result;
  bool seatWanted = false;
  Submit submit = [&](const std::string& typed) -> Submitted {
    std::string entry = typed;
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front()))) entry.erase(0, 1);
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back()))) entry.pop_back();
    if (entry.empty()) return {"type an entry, as --with takes it", false};
    if (!s.session) return {"could not allow it: the session is not known yet", false};
    // Taken before the edit, because edited replaces s.session and the old zolvane source could no
    // longer be compared.
    auto before = forwarding::Consented(forwarding::Catalog::Default(), *s.session, forwarding::kZolvaneHostname);
    auto [actx, cancel] = WithTimeout(ctx, kLimit);
    CredsResult r = editor->Allow(actx, *s.session, {entry}, sv1::ConsentChange::MENU);
    cancel();
    if (r.err) return {"could not allow it: " + SanitizeStripNewlines(r.err.Message()), false};
    auto spec = forwarding::ParseWithSpec(forwarding::Catalog::Default(), {entry});
    // Consent is wanted in two cases: the entry names zolvane outright, or the edit moved zolvane
    // to the seat from another source. If zolvane was on the seat already and the entry is for
    // another host, seatWanted stays false.
    bool named = spec.ok() && std::find(spec->hosts.begin(), spec->hosts.end(), forwarding::kZolvaneHostname) !=
                                  spec->hosts.end();
    bool turnedOn = before.first != EC::SEAT && r.session &&
                    forwarding::Consented(forwarding::Catalog::Default(), *r.session, forwarding::kZolvaneHostname)
                            .first == EC::SEAT;
    seatWanted = named || turnedOn;
    result = edited(s, r, "allowed " + entry);
    // With a GitHub user set, github entries are recorded but serve nothing, so the note says so
    // instead of letting the success message mislead.
    if (!gitHubUserOf(s).empty() && spec.ok() && holdsGitHubScopes(*spec)) {
      result += "; this session acts on GitHub as you, so its github entries serve nothing";
    }
    return {result, true};
  };
  Input in = entryPage(s, ctx, pump, "Credentials: allow more",
                       {"Entries as --with takes them, comma-separated:", entryForms(true), ""},
                       "Enter allow \u00b7 Esc back", submit);
  if (in.closed) return {"", true};
  if (!in.submitted) return {"", false};
  Seat* seat = seatOf(s);
  if (!seatWanted || !seat) return {result, false};
  // An approval already in place needs no second consent page; a kick is enough.
  if (seat->Approved().second) {
    seat->Kick();
    return {result, false};
  }
  PageResult consent = seatConsent(s, ctx, pump, nullptr);
  // Both outcomes are reported in one note, such as "allowed X; " followed by the consent message.
  // The entry stays allowed even if consent is not given.
  std::string joined = result;
  if (!consent.message.empty()) joined += (joined.empty() ? "" : "; ") + consent.message;
  return {joined, consent.close};
}

// The rows are built from items in order, so the picked index is used directly on items. The label
// doubles as the entry passed to Revoke, so changing its display text would change what is
// revoked.
PageResult revoke(Screen& s, const Context& ctx, StdinPump& pump, const std::string& name,
                  const std::vector<CredentialItem>& items) {
  List list;
  for (const auto& it : items) list.items.push_back({0, it.label, it.hint});
  Page p;
  p.title = "Credentials: revoke " + name;
  p.body = {"Which to take back? A credential this laptop serves without asking stays off on this laptop until you "
            "allow it again.",
            ""};
  p.footer = "\u2191/\u2193 select \u00b7 Enter revoke \u00b7 Esc back";
  auto [i, close] = pick(s, ctx, pump, list, p);
  if (close) return {"", true};
  if (i < 0 || !s.session) return {"", false};
  const std::string& label = items[size_t(i)].label;
  auto [rctx, cancel] = WithTimeout(ctx, kLimit);
  CredsResult r = editorOf(s)->Revoke(rctx, *s.session, label, sv1::ConsentChange::MENU);
  cancel();
  if (r.err) return {"could not revoke " + label + ": " + SanitizeStripNewlines(r.err.Message()), false};
  // Revoking zolvane itself changes what the seat should do, so the seat is kicked once the revoke
  // succeeded.
  if (label == forwarding::kZolvaneHostname) {
    if (Seat* seat = seatOf(s)) seat->Kick();
  }
  return {edited(s, r, "revoked " + label), false};
}

PageResult chooseSource(Screen& s, const Context& ctx, StdinPump& pump, const sv1::EndpointConsent& record) {
  const std::string name = SanitizeStripNewlines(record.hostname());
  bool vertex = s.session && s.session->has_claude_vertex();
  // Passed on as a callback, so the Google check runs only if menuSources calls it.
  auto offered = [&] { return s.a && googleOffered(ctx, *s.a->options().Sessions, s.name); };
  std::vector<ConsentSource> sources = menuSources(record, vertex, offered);
  List list;
  for (size_t i = 0; i < sources.size(); ++i) {
    CredentialItem it = sourceItem(sources[i], record.source());
    list.items.push_back({0, it.label, it.hint});
    // Starts the selection on the source in force, so Enter without moving picks the same source
    // again.
    if (sources[i] == record.source()) list.sel = int(i);
  }
  Page p;
  p.title = "Credentials: " + name;
  p.body = {"Where should " + name + "'s credential come from?", ""};
  p.footer = kListFooter;
  auto [i, close] = pick(s, ctx, pump, list, p);
  if (close) return {"", true};
  if (i < 0) return {"", false};
  ConsentSource chosen = sources[size_t(i)];
  // Consent comes before the write: if it is not approved, the function returns here and the
  // record keeps its old source.
  if (chosen == EC::SEAT) {
    bool approved = false;
    PageResult consent = seatConsent(s, ctx, pump, nullptr, &approved);
    if (consent.close || !approved) return consent;
  }
  if (!s.a || !s.session) return {"could not change " + name + ": the session is not known yet", false};
  // The time limit starts only now, so time spent on the consent page does not count against the
  // write.
  auto [wctx, cancel] = WithTimeout(ctx, kLimit);
  auto written = writeSource(wctx, *s.a->options().Sessions, s.name, *s.session, record.hostname(), chosen,
                             sv1::ConsentChange::MENU);
  cancel();
  if (!written.ok()) {
    (void)s.refresh(ctx);
    return {"could not change " + name + ": " + SanitizeStripNewlines(written.error().Message()), false};
  }
  s.session = *written;
  if (record.hostname() == forwarding::kZolvaneHostname) {
    if (Seat* seat = seatOf(s)) {
      // Choosing no source for zolvane also withdraws the seat, and does so before the kick. Other
      // choices only kick it.
      if (chosen == EC::NONE) (void)seat->Withdraw();
      seat->Kick();
    }
  }
  return {sourceChangedNote(name, chosen), false};
}

// Asks for more zolvane capabilities. It needs a seat whose source implements SeatWidener; the
// cast gives null for other sources, and the page then ends with a note.
PageResult widen(Screen& s, const Context& ctx, StdinPump& pump) {
  Seat* seat = seatOf(s);
  if (!seat) return {"zolvane: " + ErrNoSeat().Message(), false};
  auto* widener = dynamic_cast<SeatWidener*>(seat->Source());
  if (!widener) return {"zolvane: this attach cannot ask for a wider scope", false};
  SeatWiden parsed;
  Submit submit = [&](const std::string& typed) -> Submitted {
    auto w = ParseSeatWiden(typed);
    if (!w.ok()) return {SanitizeStripNewlines(w.error().Message()), false};
    // Kept outside the callback because the plan is made later, after the input page has ended.
    parsed = *w;
    return {"", true};
  };
  Input in = entryPage(s, ctx, pump, "Credentials: widen zolvane",
                       {"Capabilities to add, and optionally the groups:", "CAP[,CAP...] [in GROUP[,GROUP...]]", ""},
                       "Enter continue \u00b7 Esc back", submit);
  if (in.closed) return {"", true};
  if (!in.submitted) return {"", false};
  sv1::Session session = s.session ? *s.session : sv1::Session();
  // The planner takes copies of the session and the parsed request, so later changes to s.session
  // do not alter the plan. The widener is a raw pointer and relies on the seat keeping its source.
  return seatConsent(s, ctx, pump, [widener, session, parsed](const Context& c) {
    return widener->PlanWider(c, session, parsed.Capabilities, parsed.Groups);
  });
}

}  // namespace

// Builds the rows that fit this endpoint and runs the one picked. record must outlive the call,
// since the chosen action may read it after s.session was replaced; credentialsPage passes an
// element of its own rows vector.
PageResult credentialActions(Screen& s, const Context& ctx, StdinPump& pump, const sv1::EndpointConsent& record,
                             const std::string& state) {
  const std::string& host = record.hostname();
  CredentialView v = viewOf(s);
  // When the session acts on GitHub as the user, the allow, revoke and source rows are left out
  // and the page only shows details.
  const bool userGitHub = host == forwarding::kGitHubHostname && !v.gitHubUser.empty();
  const Options* o = options(s);
  // runs and list.items are parallel: a row and its action must be pushed together and under the
  // same condition, or a pick runs the wrong action.
  std::vector<std::function<PageResult()>> runs;
  List list;
  if (host == forwarding::kClaudeHostname && o && o->Vertex) {
    list.items.push_back(claudeSwitchItemOf(s, ctx));
    runs.push_back([&] { return switchClaude(s, ctx, pump); });
  }
  if (!userGitHub && o && o->Creds) {
    list.items.push_back({0, "Allow more\u2026", entryForms(false)});
    runs.push_back([&] { return allowMore(s, ctx, pump); });
    std::vector<CredentialItem> items = revocable(record, state, v);
    if (!items.empty()) {
      list.items.push_back({0, "Revoke\u2026", "take one back, here and on the session"});
      // items is local to this block and the callback runs after it ends, so items and host are
      // captured by value.
      runs.push_back([&s, &ctx, &pump, host, items] {
        return revoke(s, ctx, pump, SanitizeStripNewlines(host), items);
      });
    }
  }
  if (!userGitHub) {
    list.items.push_back({0, "Set the source", "on the session record"});
    runs.push_back([&] { return chooseSource(s, ctx, pump, record); });
  }
  if (host == forwarding::kZolvaneHostname) {
    list.items.push_back({0, "Widen\u2026", "more capabilities or groups, on its consent page"});
    runs.push_back([&] { return widen(s, ctx, pump); });
  }
  Page p;
  p.title = "Credentials: " + SanitizeStripNewlines(host);
  p.body = {SanitizeStripNewlines(host) + ": " + state};
  for (auto& line : userGitHub ? userGitHubDetail(v) : credentialDetail(record, v)) p.body.push_back(line);
  p.body.push_back("");
  p.footer = userGitHub ? "Esc back" : kListFooter;
  auto [i, close] = pick(s, ctx, pump, list, p);
  if (close) return {"", true};
  if (i < 0) return {"", false};
  return runs[size_t(i)]();
}

// Loops until Back, Esc or a close. The first note is the refresh result, and later notes come
// from the action just run.
Acted credentialsPage(Screen& s, const Context& ctx, StdinPump& pump) {
  std::string note = s.refresh(ctx);
  // Declared outside the loop so that the selected row survives a return from a sub-page.
  List list;
  for (;;) {
    CredentialView v = viewOf(s);
    std::vector<sv1::EndpointConsent> rows = VisibleConsent(v.session, !v.gitHubUser.empty());
    std::vector<std::string> states;
    list.items.clear();
    for (const auto& r : rows) {
      states.push_back(credentialState(r, v));
      list.items.push_back({0, SanitizeStripNewlines(r.hostname()), states.back()});
    }
    list.items.push_back({0, "Back", ""});
    // The row count can shrink after an action. With the selection at 4 and three items left, it
    // becomes 2, the Back row.
    list.sel = std::clamp(list.sel, 0, int(list.items.size()) - 1);
    Page p;
    p.title = "Credentials";
    p.body = {"Enter on a credential to allow more, revoke, set its source, or widen zolvane.", ""};
    p.note = note;
    p.footer = kListFooter;
    auto [i, close] = pick(s, ctx, pump, list, p);
    if (close) return {false, true, ""};
    // Back is the row after the last endpoint, so an index equal to rows.size() leaves the page.
    if (i < 0 || size_t(i) >= rows.size()) return {};
    PageResult r = credentialActions(s, ctx, pump, rows[size_t(i)], states[size_t(i)]);
    if (r.close) return {false, true, ""};
    note = r.message;
  }
}

}  // namespace zolva::develop::attach
