#include "develop/attach/ptys.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/sanitize.h"
#include "develop/attach/resume.h"
#include "develop/display/display.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

using Ctl = sv1::AttachRequest::PtyControl;
using Ev = sv1::AttachResponse::PtyEvent;
using Res = sv1::AttachResponse::PtyControlResult;

PtyInfo infoOf(const sv1::AttachResponse::PtyInfo& p) {
  PtyInfo i;
  i.id = p.pty_id();
  i.label = p.name();
  i.title = p.title();
  i.code = p.exit_code();
  i.activity = p.activity();
  i.bell = p.bell();
  i.exited = p.state() == sv1::AttachResponse::PtyInfo::EXITED;
  return i;
}

bool byID(const PtyInfo& a, const PtyInfo& b) { return a.id < b.id; }

class DisplayView final : public PtyView {
 public:
  explicit DisplayView(display::Display* d) : d_(d) {}
  int Current() override { return d_->Current(); }
  std::string Title(int id) override { return d_->Title(id).first; }
  void Forget(int id) override { d_->Forget(id); }
  void Notify(const std::string& text) override { d_->Notify(text); }
  void SayAbout(int id, const std::string& text, bool warn) override {
    d_->SayAbout(id, display::MsgKind::PTY, text, warn);
  }
  void SayAnswer(int id, const std::string& text, bool warn) override {
    d_->SayAnswer(id, display::MsgKind::PTY, text, warn);
  }
  void SetTabs(std::optional<std::vector<display::Tab>> tabs) override { d_->SetTabs(std::move(tabs)); }

 private:
  display::Display* d_;
};

}  // namespace

std::unique_ptr<PtyView> newDisplayPtyView(display::Display* d) { return std::make_unique<DisplayView>(d); }

PtySet::PtySet(PtyView* view, ResumeState* resume, std::function<uint64_t()> reads)
    : view_(view), resume_(resume), reads_(std::move(reads)) {
  if (!reads_) reads_ = [] { return uint64_t(0); };
}

void PtySet::setOnChange(std::function<void()> f) {
  std::lock_guard<std::mutex> l(mu_);
  onChange_ = std::move(f);
}

void PtySet::setRestore(uint32_t id) {
  std::lock_guard<std::mutex> l(mu_);
  restore_ = id > 1 ? id : 0;
}

sv1::AttachRequest PtySet::request(int op, uint32_t id, const std::string& name) {
  sv1::AttachRequest r;
  auto* c = r.mutable_pty_control();
  c->set_op(Ctl::Op(op));
  c->set_pty_id(id);
  c->set_name(name);
  if (op == Ctl::SELECT && resume_) *c->mutable_resume() = resume_->resumeFor(id);
  return r;
}

std::function<Status()> PtySet::queueLocked(sv1::AttachRequest r) {
  if (!queue_) return [] { return Status(NewError("no attach stream")); };
  return queue_(std::move(r));
}

PtyInfo* PtySet::findLocked(uint32_t id) {
  for (auto& p : ptys_)
    if (p.id == id) return &p;
  return nullptr;
}

std::string PtySet::nameLocked(uint32_t id) {
  std::string label, title;
  if (PtyInfo* p = findLocked(id)) {
    label = p->label;
    title = p->title;
  }
  if (view_) {
    std::string live = view_->Title(int(id));
    if (!live.empty()) title = live;
  }
  return display::TabName(label, title);
}

void PtySet::say(const std::vector<Note>& notes) {
  if (!view_) return;
  for (const Note& n : notes) view_->SayAbout(int(n.id), n.text, true);
}

std::vector<display::Tab> PtySet::tabsLocked() {
  std::vector<display::Tab> tabs;
  for (const PtyInfo& p : ptys_) {
    display::Tab t;
    t.ID = int(p.id);
    t.Name = p.label;
    t.Title = p.title;
    t.Activity = p.activity;
    t.Bell = p.bell;
    t.Exited = p.exited;
    t.Code = p.code;
    if (auto it = shells_.find(p.id); it != shells_.end() && it->second.state != shellRunning) {
      t.Failed = it->second.exit;
    }
    tabs.push_back(std::move(t));
  }
  return tabs;
}

void PtySet::update() {
  std::optional<std::vector<display::Tab>> tabs;
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (multi_) tabs = tabsLocked();
    wake = onChange_;
  }
  if (view_) view_->SetTabs(std::move(tabs));
  changed_.store(true);
  if (wake) wake();
}

void PtySet::endLostLocked(std::vector<Note>& notes) {
  if (!lost_) return;
  Lost l = *lost_;
  lost_.reset();
  if (l.dropped != 0) notes.push_back({l.from, fmt::format("PTY {} gone; {} typed bytes not sent", l.from, l.dropped)});
}

void PtySet::reselectLocked(uint32_t gone, bool exited, std::vector<Note>& notes) {
  uint32_t to = view_ ? uint32_t(std::max(view_->Current(), 0)) : 1;
  if (to == gone || !findLocked(to)) to = 1;
  endLostLocked(notes);
  lost_ = Lost{gone, to, false, 0, false, 0, exited};
  target_ = to;
  if (multi_ && queue_) {
    ops_.push_back({Ctl::SELECT, to, false});
    (void)queueLocked(request(Ctl::SELECT, to, ""));  // queued, not waited for
  }
}

void PtySet::opened(bool multi, bool resident, QueueFunc queue) {
  int current = view_ ? view_->Current() : 1;
  std::vector<Note> notes;
  int64_t heldCount;
  {
    std::lock_guard<std::mutex> l(mu_);
    multi_ = multi;
    queue_ = std::move(queue);
    ops_.clear();
    if (!multi_) ptys_.clear();
    heldCount = int64_t(held_.size()) + heldOver_;
    creating_ = 0;
    held_.clear();
    heldOver_ = 0;
    endLostLocked(notes);
    std::string awaited = std::move(awaitHeld_);
    int64_t awaitedOver = awaitOver_;
    awaitHeld_.clear();
    awaitOver_ = 0;
    target_ = 1;
    awaiting_ = 0;
    int64_t awaitedCount = int64_t(awaited.size()) + awaitedOver;
    if (current >= 2) {
      if (multi && resident) {
        target_ = 0;
        awaiting_ = uint32_t(current);
        awaitHeld_ = std::move(awaited);
        awaitOver_ = awaitedOver;
      } else {
        lost_ = Lost{uint32_t(current), 1, false, 0, false, awaitedCount, false};
      }
    } else if (awaitedCount > 0) {
      notes.push_back({1, fmt::format("{} typed bytes not sent: the stream ended before it reopened", awaitedCount)});
    }
  }
  if (heldCount > 0 && view_) {
    view_->SayAbout(0, fmt::format("{} typed bytes not sent: the stream ended before the new PTY opened", heldCount),
                    true);
  }
  say(notes);
  update();
}

void PtySet::streamEnded() {
  std::lock_guard<std::mutex> l(mu_);
  queue_ = nullptr;
}

std::pair<bool, Status> PtySet::forward(std::string_view bytes, uint64_t seq,
                                        const std::function<Status(const sv1::AttachRequest&)>& send) {
  std::vector<Note> notes;
  std::function<Status()> wait;
  bool sent = false;
  sv1::AttachRequest direct;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto sendLocked = [&] {
      sv1::AttachRequest r;
      r.set_stdin(std::string(bytes));
      if (queue_) {
        wait = queueLocked(std::move(r));
      } else {
        // No stream bound yet (an adopted one): the caller's send, unlocked.
        direct = std::move(r);
        wait = [&send, &direct]() -> Status { return send ? send(direct) : Status(NewError("no attach stream")); };
      }
      sent = true;
    };
    if (awaiting_ != 0) {
      if (awaitHeld_.size() + bytes.size() <= kPtyHeldMax) {
        awaitHeld_.append(bytes);
      } else {
        awaitOver_ += int64_t(bytes.size());
      }
    } else if (lost_ && (!lost_->shown || lost_->shownAt >= seq)) {
      lost_->dropped += int64_t(bytes.size());
      if (lost_->shown) {
        Lost keep = *lost_;
        endLostLocked(notes);
        keep.dropped = 0;
        lost_ = keep;
      }
    } else {
      if (lost_ && lost_->said) endLostLocked(notes);
      if (creating_ < 1) {
        sendLocked();
      } else if (held_.size() + bytes.size() <= kPtyHeldMax) {
        held_.append(bytes);
      } else {
        heldOver_ += int64_t(bytes.size());
      }
    }
  }
  say(notes);
  if (!sent) return {false, OkStatus()};
  return {true, wait()};
}

Status PtySet::control(int op, uint32_t id, const std::string& name) {
  sv1::AttachRequest r = request(op, id, name);
  std::vector<Note> notes;
  std::function<Status()> wait;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!multi_ || !queue_) return NewError("this session runs one PTY");
    if (awaiting_ != 0) return NewError("the session's PTYs are not listed yet; try again");
    ops_.push_back({op, id, true});
    if (op == Ctl::CREATE) ++creating_;
    if (op == Ctl::SELECT) {
      target_ = id;
      endLostLocked(notes);
    }
    wait = queueLocked(std::move(r));
  }
  say(notes);
  return wait();
}

void PtySet::list(const sv1::AttachResponse::PtyList& msg) {
  std::vector<Note> notes;
  uint32_t forget = 0;
  {
    std::lock_guard<std::mutex> l(mu_);
    ptys_.clear();
    for (const auto& e : msg.entries()) ptys_.push_back(infoOf(e));
    std::sort(ptys_.begin(), ptys_.end(), byID);
    target_ = msg.selected() ? msg.selected() : 1;
    std::vector<Note> restoreNotes;
    if (restore_ != 0) {
      uint32_t r = restore_;
      restore_ = 0;
      if (r != target_) restoreNotes.push_back({r, fmt::format("PTY {} you left is gone, showing PTY {}", r, target_)});
    }
    if (awaiting_ != 0) {
      uint32_t awaited = awaiting_;
      std::string bytes = std::move(awaitHeld_);
      int64_t over = awaitOver_;
      awaiting_ = 0;
      awaitHeld_.clear();
      awaitOver_ = 0;
      if (awaited == target_) {
        notes = std::move(restoreNotes);
        if (!bytes.empty() && queue_) {
          sv1::AttachRequest r;
          r.set_stdin(std::move(bytes));
          (void)queueLocked(std::move(r));  // queued on the receive loop, not waited for
        }
        if (over > 0) {
          notes.push_back(
              {awaited, fmt::format("{} bytes typed while the stream reopened were past the bound and dropped", over)});
        }
      } else {
        endLostLocked(notes);
        lost_ = Lost{awaited, target_, false, 0, false, int64_t(bytes.size()) + over, false};
        forget = awaited;
      }
    } else {
      notes = std::move(restoreNotes);
    }
    if (forget) {
      if (resume_) resume_->forget(forget);
      if (view_) view_->Forget(int(forget));
    }
  }
  say(notes);
  settle();
  update();
}

bool PtySet::answerLocked(const Ev& e, bool isNew) {
  int op;
  switch (e.kind()) {
    case Ev::CREATED: op = isNew ? Ctl::CREATE : Ctl::RESTART; break;
    case Ev::CLOSED: op = Ctl::CLOSE; break;
    case Ev::RENAMED: op = Ctl::RENAME; break;
    default: return false;
  }
  for (Op& o : ops_) {
    if (o.menu && !o.answered && o.op == op && (op == Ctl::CREATE || o.id == e.pty_id())) {
      o.answered = true;
      return true;
    }
  }
  return false;
}

void PtySet::event(const Ev& e) {
  std::vector<Note> notes;
  std::string text;
  bool warn = false, answered = false;
  uint32_t id = e.pty_id();
  {
    std::lock_guard<std::mutex> l(mu_);
    PtyInfo* p = findLocked(id);
    bool known = p != nullptr;
    answered = answerLocked(e, !known);
    bool prefixed = true;
    switch (e.kind()) {
      case Ev::ACTIVITY:
        if (p) p->activity = true;
        break;
      case Ev::BELL:
        if (p) p->bell = true;
        text = "bell";
        break;
      case Ev::NOTIFY:
        if (p) p->bell = true;
        if (view_) view_->Notify(e.text());
        text = style::SanitizeStripNewlines(e.text());
        break;
      case Ev::TITLE:
        if (p) p->title = e.text();
        break;
      case Ev::EXIT:
        if (p) {
          p->exited = true;
          p->code = e.exit_code();
        }
        text = fmt::format("exited {}", e.exit_code());
        warn = e.exit_code() != 0;
        break;
      case Ev::CREATED: {
        PtyInfo info;
        if (e.has_pty()) {
          info = infoOf(e.pty());
        } else {
          info.id = id;
        }
        if (PtyInfo* same = findLocked(info.id)) {
          *same = info;
        } else {
          ptys_.push_back(info);
          std::sort(ptys_.begin(), ptys_.end(), byID);
        }
        shells_.erase(info.id);
        if (view_) view_->Forget(int(info.id));
        text = known ? "restarted" : "started";
        break;
      }
      case Ev::CLOSED: {
        prefixed = false;
        std::string name = nameLocked(id);
        bool exited = p && p->exited;
        if (exited) {
          text = fmt::format("{} {}: exited {}, closed", id, name, p->code);
          warn = p->code != 0;
        } else {
          text = fmt::format("{} {}: closed", id, name);
        }
        if (p) {
          ptys_.erase(std::remove_if(ptys_.begin(), ptys_.end(), [&](const PtyInfo& x) { return x.id == id; }),
                      ptys_.end());
        }
        shells_.erase(id);
        if (resume_) resume_->forget(id);
        if (view_) view_->Forget(int(id));
        if (id == target_) reselectLocked(id, exited, notes);
        break;
      }
      case Ev::RENAMED:
        prefixed = false;
        if (p && e.has_pty()) p->label = e.pty().name();
        text = fmt::format("{} renamed to {}", id, nameLocked(id));
        break;
      case Ev::INPUT_DROPPED:
        if (e.dropped_bytes() == 0) break;
        if (!known) {
          prefixed = false;
          notes.push_back({id, fmt::format("PTY {} gone; {} typed bytes not sent", id, e.dropped_bytes())});
        } else {
          text = fmt::format("{} typed bytes not sent", e.dropped_bytes());
          warn = true;
        }
        break;
      default:
        break;
    }
    if (!text.empty() && prefixed) text = fmt::format("{} {}: {}", id, nameLocked(id), text);
  }
  if (!text.empty() && view_) {
    if (answered) {
      view_->SayAnswer(int(id), text, warn);
    } else {
      view_->SayAbout(int(id), text, warn);
    }
  }
  say(notes);
  settle();
  update();
}

void PtySet::result(const Res& r) {
  std::vector<Note> notes;
  Op op{};
  int64_t dropped = 0;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (ops_.empty()) return;
    op = ops_.front();
    ops_.erase(ops_.begin());
    bool ok = r.status() == Res::STATUS_OK;
    if (op.op == Ctl::CREATE && !(ok && r.pty_id() >= 2)) {
      dropped = int64_t(held_.size()) + heldOver_;
      if (creating_ > 0) --creating_;
      held_.clear();
      heldOver_ = 0;
    }
    if (!ok && op.op == Ctl::SELECT && op.id == target_) reselectLocked(op.id, false, notes);
  }
  if (r.status() == Res::STATUS_OK) {
    if (op.op == Ctl::CREATE && r.pty_id() >= 2) created(r.pty_id());
  } else if (view_) {
    std::string text = op.op == Ctl::CREATE ? std::string("could not start a PTY")
                                            : fmt::format("could not {} PTY {}", ptyVerb(op.op), op.id);
    if (std::string reason = style::SanitizeStripNewlines(r.reason()); !reason.empty()) text += ": " + reason;
    if (dropped > 0) text += fmt::format("; {} bytes typed for it not sent", dropped);
    view_->SayAbout(int(op.id), text, true);
  }
  say(notes);
  settle();
}

void PtySet::created(uint32_t id) {
  sv1::AttachRequest sel = request(Ctl::SELECT, id, "");
  std::vector<Note> notes;
  int64_t over;
  {
    std::lock_guard<std::mutex> l(mu_);
    std::string bytes = std::move(held_);
    over = heldOver_;
    held_.clear();
    heldOver_ = 0;
    if (creating_ > 0) --creating_;
    endLostLocked(notes);
    target_ = id;
    if (multi_ && queue_) {
      ops_.push_back({Ctl::SELECT, id, false});
      // In order behind the SELECT; a SELECT whose write fails fails the
      // writer, so the bytes are never written to another PTY.
      (void)queueLocked(std::move(sel));
      if (!bytes.empty()) {
        sv1::AttachRequest in;
        in.set_stdin(std::move(bytes));
        (void)queueLocked(std::move(in));
      }
    }
  }
  say(notes);
  if (over > 0 && view_) {
    view_->SayAbout(int(id), fmt::format("{} bytes typed while PTY {} started were past the bound and dropped", over, id),
                    true);
  }
}

void PtySet::shown(uint32_t id) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (PtyInfo* p = findLocked(id)) p->activity = p->bell = false;
  }
  update();
}

void PtySet::switched(uint32_t id) {
  std::lock_guard<std::mutex> l(mu_);
  if (lost_ && !lost_->shown && lost_->to == id) {
    lost_->shown = true;
    lost_->shownAt = reads_();
  }
}

void PtySet::settle() {
  std::string text;
  uint32_t from = 0;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!lost_ || lost_->said) return;
    if (!view_ || uint32_t(view_->Current()) != lost_->to) return;
    if (!lost_->shown) {
      lost_->shown = true;
      lost_->shownAt = reads_();
    }
    lost_->said = true;
    if (lost_->exited && lost_->dropped == 0) return;
    from = lost_->from;
    if (lost_->dropped < 1) {
      text = fmt::format("PTY {} gone, showing PTY {} in its place", lost_->from, lost_->to);
    } else {
      text = fmt::format("PTY {} gone, showing PTY {}; {} typed bytes not sent", lost_->from, lost_->to,
                         lost_->dropped);
    }
    lost_->dropped = 0;
  }
  say({{from, text}});
}

void PtySet::mark(int id, char letter, int code, bool hasCode) {
  if (id < 1) return;
  bool changed;
  {
    std::lock_guard<std::mutex> l(mu_);
    Marks prev = shells_[uint32_t(id)];
    Marks next = prev;
    if (letter == 'A' || letter == 'B') {
      next = {shellAtPrompt, prev.exit};
    } else if (letter == 'C') {
      next = {shellRunning, 0};
    } else if (letter == 'D') {
      next = {shellAtPrompt, hasCode ? code : prev.exit};
    }
    shells_[uint32_t(id)] = next;
    changed = next.exit != prev.exit;
  }
  if (changed) update();
}

bool PtySet::isMulti() {
  std::lock_guard<std::mutex> l(mu_);
  return multi_;
}

std::vector<PtyInfo> PtySet::snapshot() {
  std::lock_guard<std::mutex> l(mu_);
  return ptys_;
}

PtySet::Found PtySet::lookup(uint32_t id) {
  std::lock_guard<std::mutex> l(mu_);
  Found f;
  if (PtyInfo* p = findLocked(id)) {
    f.info = *p;
    f.ok = true;
  }
  f.name = nameLocked(id);
  return f;
}

std::string ptyVerb(int op) {
  switch (op) {
    case Ctl::CLOSE: return "close";
    case Ctl::RENAME: return "rename";
    case Ctl::SELECT: return "switch to";
    case Ctl::RESTART: return "restart";
    default: return "change";
  }
}

}  // namespace zolva::develop::attach
