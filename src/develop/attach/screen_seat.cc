// The seat's consent page, and the list-choice loop the credential pages
// share.
#include "develop/attach/screen_creds.h"

#include "base/sanitize.h"

namespace zolva::develop::attach {

namespace {

using style::SanitizeStripNewlines;

// The byte a key stands for on the consent page; 0: skipped.
unsigned char consentKey(const KeyEvent& k) {
  switch (k.k) {
    case KeyKind::Char: return static_cast<unsigned char>(k.r);
    case KeyKind::Enter: return 13;
    case KeyKind::Esc:
    // Interrupt counts as Esc, so both are read as the same answer on this page.
    case KeyKind::Interrupt: return 27;
    default: return 0;
  }
}

}  // namespace

// Returns the chosen index and whether the whole menu should close. Esc gives -1 with false, so
// callers must test for -1 before using the index. The page is a copy, but the list is the
// caller's own and keeps its selection.
std::pair<int, bool> pick(Screen& s, const Context& ctx, StdinPump& pump, List& list, Page page) {
  page.list = &list;
  for (;;) {
    s.draw(page);
    PageKeys n = s.pageKeys(ctx, pump);
    if (n.close) return {-1, true};
    if (n.redraw) continue;
    for (const KeyEvent& k : n.keys) {
      List::Handled h = list.handle(k.k, k.r);
      if (h.close) return {-1, false};
      if (h.chosen >= 0) return {h.chosen, false};
    }
  }
}

std::vector<std::string> wrapped(Screen& s, const std::string& text) {
  int cols = s.size ? s.size->get().cols : 0;
  // An unknown width counts as 80 columns, which wraps the text at 78.
  if (cols <= 0) cols = 80;
  return wrapWords(text, cols - 2, "");
}

// Plans a grant, shows its consent text and approves the scope the user's key stands for. Failures
// come back as a message for the calling page. The approved flag may be null, and is cleared first
// so that early returns report false.
PageResult seatConsent(Screen& s, const Context& ctx, StdinPump& pump, const SeatPlanner& planner, bool* approved) {
  if (approved) *approved = false;
  Seat* seat = s.a ? s.a->options().Seat.get() : nullptr;
  if (!seat) return {"zolvane: " + ErrNoSeat().Message(), false};
  Page finding;
  finding.title = "Credentials: zolvane";
  finding.body = {"Finding your develop delegate \u2026"};
  finding.footer = "Esc back";
  // Drawn before the plan is requested, since that call blocks and may take up to 30 seconds.
  s.draw(finding);

  auto [pctx, cancel] = WithTimeout(ctx, std::chrono::seconds(30));
  // This error stands when there is a source but no session. A planner given by the caller takes
  // precedence over the seat's own source.
  Result<SeatPlan> plan = NewError("no session to plan for");
  if (planner) {
    plan = planner(pctx);
  } else if (seat->Source() && s.session) {
    plan = seat->Source()->Plan(pctx, *s.session);
  } else if (!seat->Source()) {
    plan = ErrNoSeat();
  }
  cancel();
  if (!plan.ok()) return {"zolvane: " + SanitizeStripNewlines(plan.error().Message()), false};

  Page page;
  page.title = "Credentials: zolvane \u2014 approve a delegation grant";
  page.body = plan->ConsentLines();
  page.footer = "y or d approves \u00b7 Enter or Esc no";
  bool first = true;
  for (;;) {
    s.draw(page);
    if (first) {
      s.ignore();
      first = false;
    }
    PageKeys n = s.pageKeys(ctx, pump);
    if (n.close) return {"", true};
    if (n.redraw) continue;
    for (const KeyEvent& k : n.keys) {
      unsigned char key = consentKey(k);
      // Arrows and other keys without a byte are skipped, as are bytes that SeatAnswerFor doesn't
      // know; neither counts as a refusal.
      if (key == 0) continue;
      auto [answer, known] = SeatAnswerFor(key, *plan);
      if (!known) continue;
      if (answer == SeatNone) return {"zolvane: nothing approved", false};
      auto [scope, ok] = plan->Scope(answer);
      (void)ok;
      Status st = seat->Approve(scope);
      // Set before the status is checked: as the message below says, an error here means the
      // remembered deny stays, while the approval itself holds for this attach.
      if (approved) *approved = true;
      if (!st.ok()) {
        return {"zolvane approved here, but its remembered deny stays: " + SanitizeStripNewlines(st.error().Message()),
                false};
      }
      return {std::string("zolvane approved here with ") +
                  (answer == SeatWider ? "the wider scope" : "the default scope") +
                  "; this attach uploads the grant while the session's source is your Zolvane identity",
              false};
    }
  }
}

}  // namespace zolva::develop::attach
