// The session menu and the pages that decide what happens to the session:
// the detach rows, the hold, rename, status and logs pages, and the page
// shown when the shell exited.
#include <fmt/format.h>

#include "develop/attach/model.h"
#include "develop/attach/prompt.h"
#include "develop/attach/screen.h"
#include "develop/display/display.h"
#include "develop/session/git.h"
#include "develop/session/phrases.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

constexpr auto kCallDeadline = std::chrono::seconds(10);
constexpr auto kDay = std::chrono::hours(24);
constexpr char kRefused[] = "type a duration (2h, 90m) or a time (17:30)";

std::string clean(std::string_view s) { return style::SanitizeStripNewlines(s); }

// Gives callers a session to read even when none is loaded: the shared empty one has default
// fields, so tests such as has_workspace() are false. Otherwise the reference points into
// s.session, and assigning that, as rename does, changes what an already held reference reads.
const sv1::Session& sessionOf(const Screen& s) {
  static const sv1::Session empty;
  return s.session ? *s.session : empty;
}

// With an attach, its heldBefore decides the hold from the session; without one, the session's own
// held_until field is read.
std::optional<Time> heldOf(const Screen& s) {
  const sv1::Session& sess = sessionOf(s);
  if (s.a) return s.a->heldBefore(sess);
  return tsTime(sess.held_until(), sess.has_held_until());
}

// Needs both the AUTO_HOLD mode and a keep_running_until time; the mode alone falls through to the
// "let it park" wording.
bool autoHoldOf(const sv1::Session& sess) { return sess.idle() == sv1::AUTO_HOLD && sess.has_keep_running_until(); }

// The upper limit is added only while keep_running_until is still ahead of now, so a time already
// past is left out of the hint.
std::string autoHoldHint(const sv1::Session& sess, Time now) {
  std::string hint = "parks after " + spanLabel(std::chrono::minutes(10)) + " quiet";
  auto kru = tsTime(sess.keep_running_until(), sess.has_keep_running_until());
  if (kru && *kru > now) hint += ", at most until " + clockAt(*kru, now);
  return hint;
}

// The second field records that the request went over a day: 25 hours sets it, exactly 24 hours
// does not. The 0 in the third field asks for no park or restart, which the menu's Park and
// Restart rows put there instead.
HoldDecision decided(Duration hold) { return {clampHold(hold), hold > kDay, 0, std::nullopt}; }

// The menu's summary lines.
std::vector<std::string> menuBody(const sv1::Session& sess) {
  std::vector<std::string> lines;
  // A repository wins over a workspace label; a session with neither gets no first line, and the
  // branch line is decided on its own.
  if (std::string repo = sessionRepo(sess); !repo.empty()) {
    lines.push_back(clean(repo + "@" + develop::Short(sess.head())));
  } else if (sess.has_workspace() && !sess.workspace().label().empty()) {
    lines.push_back(clean("dir: " + sess.workspace().label()));
  }
  if (!sess.branch().empty()) lines.push_back(clean("branch: " + sess.branch()));
  return lines;
}

Acted holdFor(Screen& s, const Context& ctx, StdinPump& pump);

// Adds the detach rows; `hold` is --keep on the menu, 0 on the detach page.
void detachItems(Screen& s, const AddRow& add, Duration hold) {
  const sv1::Session& sess = sessionOf(s);
  Time now = s.clock();
  std::optional<Time> held = heldOf(s);
  bool autoHold = autoHoldOf(sess);
  std::string keeps, stops;
  // Both hints stay empty unless the attach reports work that goes on. The rows below then go with
  // whichever fits: keeps where the session stays up, stops where it may park.
  if (s.a && !s.a->modelState().keepsWorking().empty()) {
    keeps = "Claude keeps working";
    stops = "serving stops";
  }
  // The returned action runs long after this function has ended, so it copies the duration and
  // refers only to the Screen. It leaves the answer in s.decision and returns detach and close
  // together, which ends the page's loop.
  auto decide = [&s](Duration h) {
    return [&s, h](const Context&, StdinPump&) {
      s.decision = decided(h);
      return Acted{true, true, ""};
    };
  };
  // Marks the row that is added first, on whichever path below adds it, as the one Enter takes.
  auto enterHint = [&](const std::string& h) { return h.empty() ? std::string("(Enter)") : "(Enter) " + h; };

  // A session that already runs until the next attach needs no hold, so it gets one row with a
  // zero duration and the return skips the timed rows.
  if (sess.idle() == sv1::KEEP_RUNNING) {
    auto kru = tsTime(sess.keep_running_until(), sess.has_keep_running_until());
    std::string label = kru ? "Detach — keeps running until " + dateAt(*kru, now)
                            : std::string("Detach — keeps running until you attach");
    add(0, label, enterHint(keeps), decide(Duration{}));
    return;
  }
  std::string baseLabel, baseHint;
  // The busy test must come before the plain one, because both need a hold that is still ahead.
  // With a hold until 18:00 and now 17:00, a true busyPastAt adds ", then while busy"; in the
  // other order that branch could not be reached.
  if (held && *held > now && busyPastAt(sess, *held)) {
    baseLabel = "Detach — keeps running until " + clockAt(*held, now) + ", then while busy";
    baseHint = keeps;
  } else if (held && *held > now) {
    baseLabel = "Detach — keeps running until " + clockAt(*held, now);
    baseHint = keeps;
  } else if (autoHold) {
    baseLabel = "Detach — keep running while busy";
    baseHint = autoHoldHint(sess, now) + (stops.empty() ? "" : "; " + stops);
  } else {
    baseLabel = "Detach — let it park";
    baseHint = stops;
  }
  // A --keep of 2h puts "keep running 2h" first with the Enter mark, and the plain row follows
  // with a zero duration as the way to decline it. Without --keep the plain row itself is first
  // and takes the mark.
  if (hold.count() > 0) {
    add(0, "Detach — keep running " + spanLabel(clampHold(hold)), enterHint(keeps), decide(hold));
    add(0, baseLabel, baseHint, decide(Duration{}));
  } else {
    add(0, baseLabel, enterHint(baseHint), decide(Duration{}));
  }
  // Skipped when --keep is already 4 hours, which would show the same choice twice.
  if (hold != std::chrono::hours(4)) {
    add(0, "Detach — keep running " + spanLabel(std::chrono::hours(4)), keeps, decide(std::chrono::hours(4)));
  }
  add(0, "Detach — keep running for…", keeps.empty() ? "a duration up to 24h, or a time like 17:30" : keeps,
      [&s](const Context& ctx, StdinPump& pump) { return holdFor(s, ctx, pump); });
}

// Asks for a free-form hold on an input page. A submitted answer is stored in s.decision and
// returned as a detach; Esc goes back to the calling page with no decision made here.
Acted holdFor(Screen& s, const Context& ctx, StdinPump& pump) {
  const sv1::Session& sess = sessionOf(s);
  Time now = s.clock();
  std::optional<Time> held = heldOf(s);
  std::string zero;
  // Follows the same order of cases as the base row in detachItems, so what the page promises for
  // 0 or n matches the row the user just saw.
  if (held && *held > now && busyPastAt(sess, *held)) {
    zero = "0 or n leaves it running until " + clockAt(*held, now) + ", then while busy.";
  } else if (held && *held > now) {
    zero = "0 or n leaves it running until " + clockAt(*held, now) + ".";
  } else if (autoHoldOf(sess)) {
    zero = "0 or n keeps it running while busy.";
  } else {
    zero = "0 or n lets it park.";
  }
  Page p;
  p.title = "Keep it running while you're away";
  p.body = {"For how long? A duration (2h, 90m) up to 24h, or a time (17:30).", zero, ""};
  p.footer = "Enter detach · Esc back";
  Input in = inputPage(
      s, ctx, pump,
      [&s](const std::string& text) -> Submitted {
        // The clock is read again on submit, since the page may have been open for a while and an
        // answer like 17:30 has to be measured from the moment it is given.
        Time at = s.clock();
        auto typed = typedHoldAnswer(text, at);
        if (!typed) return {kRefused, false};
        auto parsed = parseHoldAnswer(*typed, at);
        // Either parsing step can refuse the text; both return before s.decision is written, so a
        // bad answer leaves it as it was.
        if (!parsed.ok()) return {kRefused, false};
        s.decision = HoldDecision{parsed->hold, parsed->clamped, 0, std::nullopt};
        return {"", true};
      },
      p);
  return {in.submitted, in.closed, ""};
}

// Sends the new display name to the Sessions service and, on success, takes the session it returns
// as the current one, so s.label() and the menu show the new name. It never detaches; the result
// comes back to the menu as a note.
Acted rename(Screen& s, const Context& ctx, StdinPump& pump) {
  Page p;
  p.title = "Rename";
  p.body = {"Now: " + s.label(), "A new name (calm-river); the repository in front of it stays.", ""};
  p.footer = "Enter rename · Esc back";
  Input in = inputPage(
      s, ctx, pump,
      [&](const std::string& text) -> Submitted {
        std::string want = gotext::TrimSpace(text);
        // Keeps what follows the last slash, so "acme/calm-river" becomes "calm-river". A name
        // ending in a slash becomes empty and is refused by the next check.
        if (size_t slash = want.rfind('/'); slash != std::string::npos) want = want.substr(slash + 1);
        if (want.empty()) return {"type a name", false};
        if (!s.a || !s.a->options().Sessions) return {"could not rename: no Sessions connection", false};
        sv1::UpdateSessionRequest req;
        req.mutable_session()->set_name(s.name);
        req.mutable_session()->set_display_name(develop::RenameTarget(sessionOf(s).display_name(), want));
        // The mask limits the update to display_name; the request's other fields are unset and
        // must not be taken as new values.
        req.mutable_update_mask()->add_paths("display_name");
        auto [dctx, cancel] = WithTimeout(ctx, kCallDeadline);
        auto got = s.a->options().Sessions->UpdateSession(dctx, req);
        // Releases the deadline context before the result is looked at, so the error return below
        // cannot skip it.
        cancel();
        if (!got.ok()) return {"could not rename: " + clean(statusMessage(got.error())), false};
        s.session = *got;
        return {"Renamed to " + s.label(), true};
      },
      p);
  return {false, in.closed, in.note};
}

// Lines of a brief: CR and LF trimmed at both ends, split at CR LF.
std::vector<std::string> briefLines(std::string_view text) {
  while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  std::vector<std::string> out;
  // After trimming, "A\r\n\r\nB" gives "A", "" and "B": blank lines inside the brief survive.
  // Empty text still gives one empty line, and a lone LF stays inside its line.
  for (size_t start = 0;;) {
    size_t at = text.find("\r\n", start);
    out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 2;
  }
  return out;
}

Acted statusPage(Screen& s, const Context& ctx, StdinPump& pump) {
  // Refreshing comes first because the brief is built once from the result; redraws in the loop
  // show the same lines. What refresh returns is shown as the page's note.
  std::string note = s.refresh(ctx);
  std::vector<std::string> lines = briefLines(sessionBrief(s));
  lines.push_back("");
  List list;
  list.items = {{0, "Back", ""}};
  for (;;) {
    Page p;
    p.title = "Session status";
    p.body = lines;
    p.list = &list;
    p.note = note;
    p.footer = "Enter or Esc back";
    s.draw(p);
    PageKeys n = s.pageKeys(ctx, pump);
    if (n.close) return {false, true, ""};
    if (n.redraw) continue;
    for (const KeyEvent& k : n.keys) {
      List::Handled h = list.handle(k.k, k.r);
      // Back is the one row, so choosing it and closing the list both return to the menu, which is
      // then drawn again without a note.
      if (h.close || h.chosen >= 0) return {};
    }
  }
}

Acted logsPage(Screen& s, const Context& ctx, StdinPump& pump) {
  display::Display* d = s.disp;
  // The display must be present, which holds because menuItems adds the Logs row only when s.disp
  // is set. Marking as read here is what lets that row's count of new messages drop.
  d->MarkRead();
  // Counts back from the newest message: 0 is the end of the log, Up raises it and Down lowers it.
  int offset = 0;
  for (;;) {
    auto [rows, cols] = s.pageSize();
    // Five rows are kept for the rest of the page, so 24 rows leave 19 for messages. The floor of
    // 1 keeps both sizes positive on a tiny terminal.
    int height = std::max(rows - 5, 1), width = std::max(cols - 2, 1);
    std::vector<display::Message> entries = d->Log().Entries();
    auto [page, clamped] = display::LogPage(entries, height, width, offset);
    // The clamped value is stored back, so presses beyond the oldest message don't pile up and
    // have to be undone one by one. It also lets g simply jump by the number of entries.
    offset = clamped;
    Page p;
    p.title = fmt::format("Logs ({})", entries.size());
    p.footer = "↑/↓ PgUp/PgDn g/G scroll · Esc back";
    if (entries.empty()) {
      p.extra = {"  No messages yet."};
    } else {
      for (const auto& l : page) p.extra.push_back("  " + l);
    }
    s.draw(p);
    PageKeys n = s.pageKeys(ctx, pump);
    if (n.close) return {false, true, ""};
    if (n.redraw) continue;
    for (const KeyEvent& k : n.keys) {
      if (k.k == KeyKind::Up || (k.k == KeyKind::Char && k.r == 'k')) ++offset;
      if (k.k == KeyKind::Down || (k.k == KeyKind::Char && k.r == 'j')) --offset;
      if (k.k == KeyKind::PageUp) offset += height;
      if (k.k == KeyKind::PageDown) offset -= height;
      if (k.k == KeyKind::Char && k.r == 'g') offset = int(entries.size());
      if (k.k == KeyKind::Char && k.r == 'G') offset = 0;
      if (k.k == KeyKind::Enter || k.k == KeyKind::Esc || k.k == KeyKind::Interrupt) return {};
    }
    // Paging down near the end can go negative: offset 3 less a height of 19 is -16, which becomes
    // 0.
    offset = std::max(offset, 0);
  }
}

}  // namespace

// Fills list.items and returns the actions in the same order, so the action at index i belongs to
// row i; a row added to one and not the other would run the wrong action. It is called before
// every draw because labels depend on the clock and the session, and it leaves list.sel alone so
// the selection survives.
std::vector<MenuAction> menuItems(Screen& s, List& list) {
  list.items.clear();
  std::vector<MenuAction> acts;
  AddRow add = [&](char key, std::string label, std::string hint, MenuAction act) {
    // The first row answers to d whatever it is: the --keep row when there is one, the plain
    // detach row otherwise.
    if (list.items.empty()) key = 'd';
    list.items.push_back({key, std::move(label), std::move(hint)});
    acts.push_back(std::move(act));
  };
  detachItems(s, add, s.a ? s.a->options().Hold : Duration{});
  add(0, "Park now", "detach and park it now; attach to resume", [&s](const Context&, StdinPump&) {
    // Parking uses no hold; the request travels in the third field of the decision, and the
    // returned detach makes menuScreen end with true.
    s.decision = HoldDecision{Duration{}, false, sv1::Session::PARK_REQUEST_PARK, std::nullopt};
    return Acted{true, true, ""};
  });
  bool needsRestart = s.a && s.a->modelState().needsRestart();
  add(0, "Restart the host",
      needsRestart ? "claude needs it: the host is too old for it" : "fresh host; processes resume if restorable",
      [&s](const Context&, StdinPump&) {
        s.decision = HoldDecision{Duration{}, false, sv1::Session::PARK_REQUEST_RESTART, std::nullopt};
        return Acted{true, true, ""};
      });
  add('n', "Rename…", "", [&s](const Context& ctx, StdinPump& pump) { return rename(s, ctx, pump); });
  credentialsRow(s, add);
  shareRow(s, add);
  add(0, "Status", "", [&s](const Context& ctx, StdinPump& pump) { return statusPage(s, ctx, pump); });
  if (s.disp) {
    int unread = s.disp->Log().Unread();
    add('l', "Logs", unread > 0 ? fmt::format("{} new", unread) : std::string("every message zolva showed"),
        [&s](const Context& ctx, StdinPump& pump) { return logsPage(s, ctx, pump); });
  }
  add('h', "Help", "every key and what the row shows",
      [&s](const Context& ctx, StdinPump& pump) { return helpPage(s, ctx, pump); });
  add(0, "Back", "", [](const Context&, StdinPump&) { return Acted{false, true, ""}; });
  return acts;
}

// Runs the session menu until a choice ends it and returns true only for a detach, with the
// details left in s.decision. Every pass rebuilds the rows, draws, waits for input and runs at
// most one action, whose note is shown on the next pass.
bool menuScreen(Screen& s, const Context& ctx, StdinPump& pump) {
  EscapeScanner* esc = pump.scanner();
  bool viaMenuKey = esc && esc->viaMenuKey();
  s.seedFromScanner(pump);
  s.enter();
  // Cleans up on all the return paths below. After a paste the queued prompts are declined first,
  // then the screen is left.
  struct Out {
    Screen& s;
    StdinPump& pump;
    ~Out() {
      if (s.pasted) s.declineQueued();
      s.leave(pump);
    }
  } out{s, pump};
  std::string note = s.refresh(ctx);
  List list;
  // No key has been read yet: a menu key now is the second of a double press.
  bool firstKeys = true;
  for (;;) {
    std::vector<MenuAction> acts = menuItems(s, list);
    // The list can shrink between passes. With a display and no --keep it has 12 rows, but 10 once
    // the session is KEEP_RUNNING, so a selection on index 11 would point past the end and goes
    // back to the top.
    if (list.sel >= int(list.items.size())) list.sel = 0;
    Page p;
    p.title = "Session menu";
    bool multi = multiPTY(s);
    p.body = menuBody(sessionOf(s));
    for (auto& l : ptyLines(s)) p.body.push_back(std::move(l));
    p.list = &list;
    p.note = note;
    p.footer = multi ? "1-9 switch · c new · x close · r/R rename/restart · l logs · h help · Esc back"
                     : "↑/↓ select · Enter choose · h help · Esc back to the session";
    s.draw(p);
    // No quiet window: the user's own key opened the menu, a paste's bytes
    // never do (StdinRead::paste) and a paste that arrives closes it, so a
    // key typed right after the menu key is the answer it seems.
    Next n = s.next(ctx, pump);
    if (n.menu) {
      // Pressing the menu key twice sends one to the session; pressed
      // after other keys it only closes the menu.
      if (viaMenuKey && firstKeys && n.menuFirst) pump.addPending("\x1d");
      return false;
    }
    if (n.typed) firstKeys = false;
    if (n.done || n.pasted) return false;
    if (n.prompt) {
      if (s.showPrompts(ctx, pump)) return false;
      continue;
    }
    for (const KeyEvent& k : n.keys) {
      // Makes ? another key for Help by turning it into that row's letter.
      char r = k.k == KeyKind::Char && k.r == '?' ? 'h' : k.r;
      if (multi) {
        // On a multi-PTY attach these keys are tried before the list, so r renames a PTY there. A
        // key ptyKey doesn't know comes back without an action and falls through to the list.
        if (PtyKey pk = ptyKey(s, k.k, r); pk.act) {
          Acted a = pk.act(ctx, pump);
          // Passes on what was typed after a key that closed the menu: with "2ls" scanned and the
          // 2 ending at offset 1, "ls" goes to the PTY just selected.
          if (a.close && !a.detach && pk.passOn && k.end < n.scanned.size()) {
            pump.addPending(n.scanned.substr(k.end));
          }
          if (a.detach || a.close) return a.detach;
          note = a.note;
          break;
        }
      }
      List::Handled h = list.handle(k.k, r);
      if (h.close) return false;
      if (h.chosen < 0) continue;
      Acted a = acts[size_t(h.chosen)](ctx, pump);
      if (a.detach || a.close) return a.detach;
      note = a.note;
      // The rest of this batch of keys is dropped, because the action may have changed the session
      // and both the rows and acts are about to be rebuilt.
      break;
    }
  }
}

// Asks what happens to the session once its shell has exited. It offers just the detach rows and
// returns a decision only if one of them detaches; Esc, a paste or the end of input returns
// nullopt, which leaves the session to its own idle setting.
std::optional<HoldDecision> detachScreen(Screen& s, const Context& ctx, StdinPump& pump) {
  s.enter();
  struct Out {
    Screen& s;
    StdinPump& pump;
    ~Out() { s.leave(pump); }
  } out{s, pump};
  // Clears a decision left from an earlier page, so the one returned below was made here.
  s.decision.reset();
  bool autoHold = autoHoldOf(sessionOf(s));
  List list;
  bool first = true;
  for (;;) {
    list.items.clear();
    std::vector<MenuAction> acts;
    detachItems(
        s,
        [&](char, std::string label, std::string hint, MenuAction act) {
          // The key given by detachItems is dropped, so these rows carry no shortcut letter,
          // unlike the menu's first row.
          list.items.push_back({0, std::move(label), std::move(hint)});
          acts.push_back(std::move(act));
        },
        Duration{});
    std::vector<std::string> body = menuBody(sessionOf(s));
    body.push_back("Keep the session running while you're away?");
    body.push_back("");
    Page p;
    p.title = "The shell exited";
    p.body = body;
    p.list = &list;
    p.footer = autoHold ? "↑/↓ select · Enter choose · Esc keeps it running while busy"
                        : "↑/↓ select · Enter choose · Esc lets it park";
    s.draw(p);
    if (first) {
      // Done once, after the page is first drawn; passes that follow a prompt or a return from the
      // duration page don't repeat it.
      s.ignore();
      first = false;
    }
    Next n = s.next(ctx, pump);
    if (n.done || n.pasted) return std::nullopt;
    if (n.prompt) {
      if (s.prompts) {
        // Prompts are not shown on this page: the next one waiting is answered with no, and the
        // page is drawn again.
        if (auto pr = s.prompts->next()) (void)pr->Answer(forwarding::kNo);
      }
      continue;
    }
    for (const KeyEvent& k : n.keys) {
      if (k.k == KeyKind::Menu) continue;
      List::Handled h = list.handle(k.k, k.r);
      if (h.close) return std::nullopt;
      if (h.chosen < 0) continue;
      Acted a = acts[size_t(h.chosen)](ctx, pump);
      if (a.detach) return s.decision;
      if (a.close) return std::nullopt;
      // Reached when the duration page was left with Esc: neither flag is set, so the rows are
      // rebuilt and shown again.
      break;
    }
  }
}

}  // namespace zolva::develop::attach
