// The claude route pages: the switch between the Anthropic API and Vertex
// AI, typing a project or region, the region chooser, and what the menu
// learned of the laptop while it is open.
#include <optional>

#include "base/sanitize.h"
#include "develop/attach/google.h"
#include "develop/attach/route.h"
#include "develop/attach/screen_creds.h"
#include "develop/forwarding/catalog.h"
#include "develop/laptop/claude.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

using style::SanitizeStripNewlines;

// Moves a session's claude route between the Anthropic API and Vertex AI from inside the menu.
// switchClaude reads the session record and opens the page for the route not in use; that page
// gathers the choice and hands it to write, which runs writeRoute and puts the resulting session
// back into the Screen. The session is written first, and the defaults saved on the laptop change
// only once that write is done. What is learned of the laptop is kept in the Screen's looked
// field, so redrawing a page does not repeat a lookup; lookups that take a context are bounded by
// kLimit.
constexpr auto kLimit = std::chrono::seconds(10);
constexpr char kListFooter[] = "\u2191/\u2193 select \u00b7 Enter choose \u00b7 Esc back";

// What the menu learned of the laptop during one opening.
struct LaptopLooks {
  // An empty optional means not looked up yet. A lookup that finds nothing is stored too, so it is
  // not repeated while this object lives.
  std::optional<VertexDefaults> defaults;
  std::optional<std::string> claude;
  // The account name, and whether credentials were found at all; the name can be empty while the
  // flag is true.
  std::optional<std::pair<std::string, bool>> google;
};

// Creates the cache on first use, or when looked holds another type. The reference points into
// s.looked, so it dangles if looked is reassigned while a caller still holds it.
LaptopLooks& looks(Screen& s) {
  if (!s.looked.has_value() || !std::any_cast<LaptopLooks>(&s.looked)) s.looked = LaptopLooks{};
  return *std::any_cast<LaptopLooks>(&s.looked);
}

VertexSetup* vertexOf(Screen& s) { return s.a ? s.a->options().Vertex.get() : nullptr; }

// Returns an empty Narrate when there is no attach or no narration. The callback holds a raw
// pointer into the attach's options, so it must not outlive them.
Narrate narrator(Screen& s) {
  if (!s.a || !s.a->options().Narration) return nullptr;
  Narrator* n = s.a->options().Narration.get();
  return [n](const std::string& line) { (void)n->Write(line + "\n"); };
}

// Reads the defaults once and then answers from the cache until a page resets it after changing
// what is saved. Without a VertexSetup, withRegion gets an empty VertexDefaults, and that result
// is cached as well.
VertexDefaults vertexDefaults(Screen& s, const Context& ctx) {
  LaptopLooks& l = looks(s);
  if (!l.defaults) {
    VertexDefaults d;
    if (VertexSetup* v = vertexOf(s)) {
      auto [dctx, cancel] = WithTimeout(ctx, kLimit);
      d = v->Defaults(dctx);
      cancel();
    }
    l.defaults = withRegion(d);
  }
  return *l.defaults;
}

// Describes the laptop's Claude credential in words for a page's text. The wording is cached, so a
// login refreshed while the menu is open does not show until looked is replaced.
std::string claudeHere(Screen& s, const Context& ctx) {
  LaptopLooks& l = looks(s);
  if (l.claude) return *l.claude;
  std::string text = "(no Claude login here)";
  if (s.a && s.a->options().Claude) {
    auto [cctx, cancel] = WithTimeout(ctx, kLimit);
    auto got = s.a->options().Claude(cctx);
    cancel();
    if (got.ok()) {
      bool stored = got->Source == sv1::AttachRequest::ModelCredential::Anthropic::SOURCE_STORED_LOGIN;
      // A zero Expiry counts as no expiry. Expiry is inclusive: a credential expiring exactly now
      // is expired. Only an expired stored login gets the refresh hint; an expired one from
      // another source keeps the "no Claude login" text.
      bool expired = got->Expiry != Time{} && s.clock() >= got->Expiry;
      if (expired && stored) {
        text = "your Claude login (expired; run claude here to refresh it)";
      } else if (!expired) {
        text = stored ? "your Claude login" : SanitizeStripNewlines(got->Where);
      }
    }
  }
  l.claude = text;
  return text;
}

std::pair<std::string, bool> googleAccount(Screen& s, const Context& ctx) {
  LaptopLooks& l = looks(s);
  if (l.google) return *l.google;
  auto helper = s.a && s.a->vertexHelper ? s.a->vertexHelper() : laptop::NewClaude().VertexHelper();
  // A configured helper counts as credentials found, with no account name to show, and the
  // application default credentials are not read.
  if (helper.has_value()) {
    l.google = std::make_pair(std::string(), true);
    return *l.google;
  }
  std::shared_ptr<GoogleADC> adc = s.a && s.a->googleADC ? s.a->googleADC : hostADC();
  auto [gctx, cancel] = WithTimeout(ctx, kLimit);
  auto read = adc->Read(gctx);
  cancel();
  l.google = read.ok() ? std::make_pair(SanitizeStripNewlines(read->Account), true) : std::make_pair(std::string(), false);
  return *l.google;
}

// Captures the Screen by reference, so the callback is only valid while s lives. A non-empty note
// from refresh means failure; an empty note with no session is turned into an error as well, so
// success always carries a session.
Refresh refresher(Screen& s) {
  return [&s](const Context& ctx) -> Result<sv1::Session> {
    std::string note = s.refresh(ctx);
    if (!note.empty() || !s.session) return NewError(note.empty() ? "the session is not known" : note);
    return *s.session;
  };
}

// An empty route selects the Anthropic API. The work is done on a local copy of the session, and
// s.session takes that copy back whether or not the write was done.
RouteWritten write(Screen& s, const Context& ctx, const std::optional<sv1::ClaudeVertex>& route) {
  if (!s.a) return {"could not switch claude: no attach", false};
  sv1::Session current = s.session ? *s.session : sv1::Session();
  RouteWritten w = writeRoute(ctx, *s.a->options().Sessions, s.name, route, current, refresher(s), narrator(s));
  s.session = current;
  return w;
}

// (value, submitted, close).
struct Typed {
  std::string value;
  bool submitted = false, close = false;
};

// The wording depends on what: exactly "project" gives the project text, and anything else gives
// the region text.
Typed typeVertex(Screen& s, const Context& ctx, StdinPump& pump, const std::string& what, const std::string& now,
                 const std::function<Status(const std::string&)>& check) {
  Page parts;
  parts.title = "Credentials: claude \u2192 Vertex AI " + what;
  if (!now.empty()) parts.body.push_back("Now: " + SanitizeStripNewlines(now));
  parts.body.push_back(what == "project" ? "A Google Cloud project with the Claude models enabled in Vertex AI."
                                         : "A Vertex AI region with the Claude models you use (us-east5, "
                                           "europe-west1, \u2026).");
  parts.body.push_back("");
  parts.footer = "Enter set \u00b7 Esc back";
  std::string value;
  Submit submit = [&](const std::string& typed) -> Submitted {
    std::string t = typed;
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (Status st = check(t); !st.ok()) return {SanitizeStripNewlines(st.error().Message()), false};
    // Set only after check accepted the trimmed text, so an abandoned page returns an empty value.
    value = t;
    return {"", true};
  };
  Input in = inputPage(s, ctx, pump, submit, parts);
  return {value, in.submitted, in.closed};
}

// Returns the region and whether the menu closes. An empty region means nothing was chosen, and
// the caller then keeps the one it has.
std::pair<std::string, bool> chooseRegion(Screen& s, const Context& ctx, StdinPump& pump, const std::string& project,
                                          const std::string& region) {
  List list;
  const auto& regions = vertexRegions();
  for (size_t i = 0; i < regions.size(); ++i) {
    bool now = regions[i] == region;
    list.items.push_back({0, regions[i], now ? "(now)" : ""});
    if (now) list.sel = int(i);
  }
  list.items.push_back({0, "Other\u2026", "type a region"});
  Page p;
  p.title = "Credentials: claude \u2192 Vertex AI region";
  p.body = {"Which region? It must offer the Claude models you use.", ""};
  p.footer = kListFooter;
  auto [i, close] = pick(s, ctx, pump, list, p);
  if (close) return {"", true};
  if (i < 0) return {"", false};
  // "Other" sits right after the known regions. With five regions, picks 0 to 4 return a name and
  // 5 falls through to typing one.
  if (size_t(i) < regions.size()) return {regions[size_t(i)], false};
  Typed t = typeVertex(s, ctx, pump, "region", region,
                       [&project](const std::string& typed) { return checkVertex(project, typed); });
  return {t.value, t.close};
}

// Needs Google credentials before it offers anything; without them the page only explains how to
// log in. Project and region edits stay in local variables until one of the two "Use" rows is
// chosen, so leaving by Back discards them.
PageResult useVertex(Screen& s, const Context& ctx, StdinPump& pump) {
  auto [account, found] = googleAccount(s, ctx);
  if (!found) {
    List back;
    back.items = {{0, "Back", ""}};
    Page p;
    p.title = "Credentials: claude \u2192 Vertex AI";
    p.body = wrapped(s, "No Google credentials on this laptop: run gcloud auth application-default login, then come "
                        "back.");
    p.body.push_back("");
    p.footer = "Enter or Esc back";
    auto [i, close] = pick(s, ctx, pump, back, p);
    (void)i;
    return {"", close};
  }
  VertexDefaults d = vertexDefaults(s, ctx);
  std::string project = d.Project, projectFrom = d.ProjectFrom, region = d.Region, regionFrom = d.RegionFrom;
  std::string note;
  List list;
  for (;;) {
    list.items = {
        {0, "Project   " + (project.empty() ? std::string("(none)") : SanitizeStripNewlines(project)),
         project.empty() ? "type a Google Cloud project" : SanitizeStripNewlines(projectFrom)},
        {0, "Region    " + SanitizeStripNewlines(region), SanitizeStripNewlines(regionFrom)},
        {0, "Use Vertex AI for this session", ""},
        {0, "Use Vertex AI for this session and new ones", "saves develop.vertex.project/region"},
        {0, "Back", ""},
    };
    Page p;
    p.title = "Credentials: claude \u2192 Vertex AI";
    p.body = {"Claude through Vertex AI with this laptop's Google credentials",
              account.empty() ? "(Application Default Credentials)."
                              : "(Application Default Credentials, " + account + ").",
              ""};
    p.note = note;
    p.footer = kListFooter;
    auto [i, close] = pick(s, ctx, pump, list, p);
    if (i < 0 || i == 4) return {"", close};
    if (i == 0) {
      // The typed project is checked together with the region now on the page, as chooseRegion
      // checks a typed region with the current project.
      Typed t = typeVertex(s, ctx, pump, "project", project,
                           [&region](const std::string& typed) { return checkVertex(typed, region); });
      if (t.close) return {"", true};
      if (t.submitted) {
        project = t.value;
        projectFrom = "typed here";
      }
      note.clear();
      continue;
    }
    if (i == 1) {
      auto [chosen, closed] = chooseRegion(s, ctx, pump, project, region);
      if (closed) return {"", true};
      if (!chosen.empty() && chosen != region) {
        region = chosen;
        regionFrom = "chosen here";
      }
      note.clear();
      continue;
    }
    if (project.empty()) {
      note = "type a Google Cloud project first";
      continue;
    }
    sv1::ClaudeVertex route;
    route.set_project(project);
    route.set_region(region);
    RouteWritten w = write(s, ctx, route);
    // A failed write keeps the page open with its message as the note, and returns before anything
    // is saved on the laptop.
    if (!w.done) {
      note = w.message;
      continue;
    }
    if (i == 2) return {w.message, false};
    // Save changes what the defaults were read from, so the cached copy is dropped and the next
    // vertexDefaults call reads them again.
    looks(s).defaults.reset();
    VertexSetup* v = vertexOf(s);
    return {vertexSavedNote(w.message, v ? v->Save(project, region) : OkStatus()), false};
  }
}

// The row that also clears the saved defaults appears only if a project is configured, so Back is
// row 1 or row 2. That is why back is computed from the list instead of fixed.
PageResult useAnthropic(Screen& s, const Context& ctx, StdinPump& pump) {
  VertexSetup* v = vertexOf(s);
  auto [configured, claudeCodeVertex] = v ? v->Saved() : std::make_pair(std::string(), false);
  std::string note;
  List list;
  list.items.push_back({0, "Use the Anthropic API for this session", ""});
  if (!configured.empty()) {
    list.items.push_back(
        {0, "Use the Anthropic API for this session and new ones", "clears develop.vertex.project/region"});
  }
  list.items.push_back({0, "Back", ""});
  const int back = int(list.items.size()) - 1;
  for (;;) {
    Page p;
    p.title = "Credentials: claude \u2192 Anthropic";
    p.body = wrapped(s, "Claude through the Anthropic API (" + forwarding::Catalog::Default().hosts().anthropic_api +
                            ") with this laptop's Claude credential: " + claudeHere(s, ctx) + ".");
    p.body.push_back("");
    p.note = note;
    p.footer = kListFooter;
    auto [i, close] = pick(s, ctx, pump, list, p);
    if (i < 0 || i == back) return {"", close};
    RouteWritten w = write(s, ctx, std::nullopt);
    if (!w.done) {
      note = w.message;
      continue;
    }
    if (i == 0) return {w.message, false};
    looks(s).defaults.reset();
    Status cleared = v ? v->Clear() : OkStatus();
    bool newSessions = true;
    // New sessions are asked about only when the clear succeeded and Saved did not report the
    // Claude Code setting; otherwise newSessions stays true. The answer goes to
    // anthropicClearedNote, which words the outcome.
    if (cleared.ok() && !claudeCodeVertex && v) {
      auto [nctx, cancel] = WithTimeout(ctx, kLimit);
      newSessions = v->NewSessionsVertex(nctx);
      cancel();
    }
    return {anthropicClearedNote(w.message, cleared, claudeCodeVertex, newSessions, narrator(s)), false};
  }
}

}  // namespace

// The conditionals run only the lookup the label needs: the Claude login when the session is on
// Vertex AI, the Vertex defaults when it is not.
Item claudeSwitchItemOf(Screen& s, const Context& ctx) {
  bool vertex = s.session && s.session->has_claude_vertex();
  auto [label, hint] = claudeSwitchItem(s.session ? *s.session : sv1::Session(),
                                        vertex ? VertexDefaults{} : vertexDefaults(s, ctx),
                                        vertex ? claudeHere(s, ctx) : "");
  return {0, label, hint};
}

PageResult switchClaude(Screen& s, const Context& ctx, StdinPump& pump) {
  if (s.session && s.session->has_claude_vertex()) return useAnthropic(s, ctx, pump);
  return useVertex(s, ctx, pump);
}

}  // namespace zolva::develop::attach
