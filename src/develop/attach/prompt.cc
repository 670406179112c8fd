#include "develop/attach/prompt.h"

#include "base/sanitize.h"
#include "develop/attach/screen.h"
#include "develop/display/display.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

using forwarding::PromptPtr;

std::string clean(std::string_view s) { return style::SanitizeStripNewlines(s); }

constexpr char kWentAway[] = "The request went away; nothing was allowed or recorded.";

}  // namespace

void PromptQueue::Ask(PromptPtr prompt) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> l(mu_);
    items_.push_back(std::move(prompt));
    wake = onWake_;
  }
  wake_.store(true);
  if (wake) wake();
}

void PromptQueue::setWake(std::function<void()> f) {
  std::lock_guard<std::mutex> l(mu_);
  onWake_ = std::move(f);
}

PromptPtr PromptQueue::next() {
  std::lock_guard<std::mutex> l(mu_);
  while (!items_.empty()) {
    PromptPtr p = std::move(items_.front());
    items_.pop_front();
    if (p && !p->Done().Done()) return p;
  }
  return nullptr;
}

bool PromptQueue::waiting() {
  std::lock_guard<std::mutex> l(mu_);
  for (const auto& p : items_)
    if (p && !p->Done().Done()) return true;
  return false;
}

std::vector<PromptPtr> PromptQueue::drain() {
  std::vector<PromptPtr> out;
  while (PromptPtr p = next()) out.push_back(std::move(p));
  return out;
}

void PromptQueue::declineQueued() {
  for (const PromptPtr& p : drain()) (void)p->Answer(forwarding::kNo);
}

std::string promptSubject(const forwarding::Prompt& p) {
  if (p.Key.op == forwarding::kOpPush) return "push to " + p.Key.repo;
  if (p.Key.op == forwarding::kOpFetch) return "fetch of " + p.Key.repo;
  return "use of " + p.Key.hostname;
}

std::string promptTitle(const forwarding::Prompt& p) {
  return p.Org() ? "GitHub org App request" : "Credential request";
}

std::vector<std::string> orgPromptBody(const forwarding::Prompt& p) {
  std::vector<std::string> b;
  b.push_back(clean("GitHub: " + promptSubject(p) + " for session " + p.ShortID + " (org App)"));
  b.push_back("  at   " + clean(p.URL));
  if (!p.Own) {
    b.push_back("  NOT this session's repository (session: " +
                (p.SessionRepo.empty() ? std::string("none") : clean(p.SessionRepo)) + ")");
  }
  b.push_back("");
  b.push_back("No credential leaves this laptop: your answer writes the session's consent, and the org App serves it.");
  return b;
}

std::vector<std::string> promptBody(const forwarding::Prompt& p) {
  if (p.Org()) return orgPromptBody(p);
  std::vector<std::string> b;
  if (p.Key.op == forwarding::kOpPush) {
    b.push_back("The session wants to PUSH to " + clean(p.Key.repo) + " with your GitHub credential.");
    b.push_back("  at   " + clean(p.URL));
  } else if (p.Key.op == forwarding::kOpFetch) {
    b.push_back("The session wants to fetch " + clean(p.Key.repo) + " with your GitHub credential.");
    b.push_back("  at   " + clean(p.URL));
  } else {
    b.push_back("The session wants to use your " + clean(p.Key.hostname) + " credential.");
    b.push_back("  for  " + clean(p.URL));
  }
  if (!p.Key.repo.empty()) {
    if (p.Own) {
      b.push_back("  this session's repository");
    } else {
      b.push_back("  not this session's repository (session: " +
                  (p.SessionRepo.empty() ? std::string("none") : clean(p.SessionRepo)) + ")");
    }
  }
  if (p.route != sv1::ForwardRequest::ORG_CONSENT) {
    if (std::string hint = p.RouteHint(); !hint.empty()) b.push_back("  why: " + hint);
  }
  b.push_back("");
  b.push_back("Your credential stays on this machine; the request is answered from here.");
  return b;
}

List promptList(const forwarding::Prompt& p) {
  List l;
  l.sel = -1;
  for (const forwarding::Choice& c : p.Choices()) {
    l.items.push_back({c.key, c.label + (c.answer == forwarding::kNo ? " (Enter)" : ""), ""});
  }
  return l;
}

namespace {

void say(Screen& s, const std::string& text, bool warn) {
  if (s.disp) s.disp->Say(display::MsgKind::Credentials, text, warn);
}

// The notice that a prompt went away; true means stop showing prompts.
bool lapsed(Screen& s, const Context& ctx, StdinPump& pump, const forwarding::Prompt& p) {
  for (;;) {
    Page page;
    page.title = promptTitle(p);
    page.body = promptBody(p);
    page.note = kWentAway;
    page.footer = "any key to continue";
    s.draw(page);
    Next n = s.next(ctx, pump);
    if (n.done) return true;
    if (n.pasted) {
      s.declineQueued();
      return true;
    }
    if (n.prompt || !n.keys.empty()) return false;
  }
}

// One prompt page; true means stop showing prompts (closed, or a paste).
bool ask(Screen& s, const Context& ctx, StdinPump& pump, const PromptPtr& p) {
  std::string subject = clean(promptSubject(*p));
  std::string host = clean(p->Key.hostname);
  say(s, "asks for " + host + ": " + subject, true);
  s.showing = p->Done();
  CancelFunc unhook = p->Done().OnDone([&pump] { pump.wake(); });
  struct Clear {
    Screen& s;
    CancelFunc& unhook;
    ~Clear() {
      s.showing.reset();
      unhook();
    }
  } clear{s, unhook};
  List list = promptList(*p);
  bool first = true;
  while (!p->Withdrawn()) {
    Page page;
    page.title = promptTitle(*p);
    page.body = promptBody(*p);
    page.list = &list;
    page.footer = "letter answers · Enter or Esc no";
    s.draw(page);
    if (first) {
      s.ignore();
      first = false;
    }
    Next n = s.next(ctx, pump);
    if (n.done) return true;
    if (n.pasted) {
      (void)p->Answer(forwarding::kNo);
      s.declineQueued();
      return true;
    }
    if (!n.keys.empty() && p->Withdrawn()) break;
    for (const KeyEvent& k : n.keys) {
      unsigned char c;
      if (k.k == KeyKind::Char) {
        c = static_cast<unsigned char>(k.r);
      } else if (k.k == KeyKind::Enter) {
        c = 13;
      } else if (k.k == KeyKind::Esc) {
        c = 27;
      } else if (k.k == KeyKind::Interrupt) {
        c = 3;
      } else {
        continue;
      }
      auto [answer, chose] = p->ChoiceFor(c);
      if (!chose) continue;
      s.showing.reset();
      if (!p->Answer(answer)) return lapsed(s, ctx, pump, *p);
      std::string label;
      for (const auto& ch : p->Choices())
        if (ch.answer == answer) label = ch.label;
      say(s, host + ": " + subject + ": " + (answer != forwarding::kNo ? "allowed (" + label + ")" : "refused"),
          answer == forwarding::kNo);
      return false;
    }
  }
  return lapsed(s, ctx, pump, *p);
}

}  // namespace

bool Screen::showPrompts(const Context& ctx, StdinPump& pump) {
  if (!prompts) return false;
  PromptPtr p = prompts->next();
  if (!p) return false;
  bool wasOpen = open;
  if (!wasOpen) {
    seedFromScanner(pump);
    enter();
  }
  bool stop = false;
  while (p && !stop) {
    stop = ask(*this, ctx, pump, p);
    if (!stop) p = prompts->next();
  }
  bool ended = pasted;
  if (wasOpen) {
    ignore();
  } else {
    leave(pump);
  }
  return ended;
}

void Screen::declineQueued() {
  if (prompts) prompts->declineQueued();
}

}  // namespace zolva::develop::attach
