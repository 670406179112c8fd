/*
 * Plays the shell side of the attach streams with real shell processes on PTYs. Opened gives a
 * session its PTY, or takes up the running one, and sends the preface; Request turns later frames
 * into PTY writes, resizes and control actions. Output travels the other way: a reader thread per
 * PTY hands batches to outputLocked, which counts them, keeps them for replay, feeds the screen
 * and pushes them to the attached stream. mu_ guards the sessions and their PTYs, and the methods
 * named Locked expect it held. PushTo is called with mu_ held, so the fake must not hold its own
 * lock when it calls in here.
 */
#include "tests/fake/sessions/guest.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "develop/vtsnap/terminal.h"

namespace zolva::fake::sessions {

// The PTY's screen, fed on a thread of its own so following the output
// never holds up sending it. Reading or resizing it first feeds it what the
// thread has not taken yet, so it always stands at the output counted.
class ShellGuest::Screen {
 public:
  Screen(int rows, int cols) : term_(vtsnap::Terminal::New(rows, cols)), feeder_([this] { feed(); }) {}
  ~Screen() {
    {
      // stop_ changes under mu_ so the feeder cannot test it, miss the change and then sleep
      // through the notify. Bytes still in unfed_ are dropped, because feed() looks at stop_
      // before it takes a batch.
      std::lock_guard<std::mutex> l(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    feeder_.join();
  }

  void Write(std::string_view bytes) {
    {
      std::lock_guard<std::mutex> l(mu_);
      unfed_.append(bytes);
    }
    cv_.notify_all();
  }

  // Runs `use` on the screen once every byte written so far has reached it.
  template <class F>
  auto With(F use) {
    std::unique_lock<std::mutex> l(mu_);
    // While feeding_ is set the feeder works on term_ without mu_, so holding the lock alone does
    // not give the screen to this thread. If the feeder is writing "ab" and "cd" waits in unfed_,
    // this waits for "ab", writes "cd" itself, and `use` sees both in order.
    cv_.wait(l, [&] { return !feeding_; });
    if (!unfed_.empty()) {
      (void)term_->Write(unfed_);
      unfed_.clear();
    }
    return use(*term_);
  }

 private:
  void feed() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      cv_.wait(l, [&] { return stop_ || !unfed_.empty(); });
      if (stop_) return;
      std::string batch;
      // The swap takes everything queued in one go and leaves unfed_ empty, so Write can go on
      // appending while this batch is parsed outside the lock.
      batch.swap(unfed_);
      feeding_ = true;
      l.unlock();
      (void)term_->Write(batch);
      l.lock();
      feeding_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::unique_ptr<vtsnap::Terminal> term_;
  std::string unfed_;
  bool feeding_ = false;
  bool stop_ = false;
  std::thread feeder_;  // last: it starts once the rest is in place
};

ShellGuest::ShellGuest(SessionsFake* fake, Options options) : fake_(fake), o_(std::move(options)) {
  char tmpl[] = "/tmp/zolva-guest-home-XXXXXX";
  // When no directory can be made home_ stays empty; the destructor then removes nothing, and a
  // spawned child leaves at its chdir with 126.
  if (const char* d = ::mkdtemp(tmpl)) home_ = d;
}

ShellGuest::~ShellGuest() {
  std::vector<std::shared_ptr<Pty>> ptys;
  {
    std::lock_guard<std::mutex> l(mu_);
    // From here on a reader that finishes still records its exit but touches no stream.
    closing_ = true;
    for (auto& [name, g] : guests_) {
      if (g.pty) ptys.push_back(g.pty);
      for (auto& [id, p] : g.more) ptys.push_back(p);
      for (auto& p : g.gone) ptys.push_back(p);
    }
    // Under the lock: a reader clears the pid once it has reaped its shell.
    for (auto& p : ptys)
      if (p->pid > 0) ::kill(p->pid, SIGKILL);
  }
  // Joined after mu_ is released, since a reader needs the lock to record its exit. The master is
  // closed only after the join, so no reader is left reading a descriptor number that may be
  // reused.
  for (auto& p : ptys) {
    if (p->reader.joinable()) p->reader.join();
    if (p->master >= 0) ::close(p->master);
  }
  std::error_code ec;
  if (!home_.empty()) std::filesystem::remove_all(home_, ec);
}

// Starts the shell on a new PTY of the given size, taking 24 for rows and 80 for columns that are
// not positive. The caller holds mu_, sets the id and starts the reader.
std::shared_ptr<ShellGuest::Pty> ShellGuest::spawn(int rows, int cols) {
  auto p = std::make_shared<Pty>();
  winsize w{};
  w.ws_row = static_cast<unsigned short>(rows > 0 ? rows : 24);
  w.ws_col = static_cast<unsigned short>(cols > 0 ? cols : 80);
  pid_t pid = ::forkpty(&p->master, nullptr, nullptr, &w);
  if (pid == 0) {
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("PS1", "$ ", 1);
    ::setenv("TERM", "xterm-256color", 1);
    // The child leaves with _exit, so it does not run the exit handlers or flush the stdio buffers
    // it copied from the parent.
    if (::chdir(home_.c_str()) != 0) _exit(126);
    ::execl(o_.shell.c_str(), "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
    _exit(127);
  }
  p->pid = pid;
  // A new number per PTY, so a resume point taken from an earlier shell does not match this one
  // even when its offset would fit.
  p->incarnation = nextIncarnation_++;
  p->screen = std::make_unique<Screen>(w.ws_row, w.ws_col);
  return p;
}

void ShellGuest::outputLocked(const std::string& session, Pty& pty, const std::string& bytes) {
  pty.total += int64_t(bytes.size());
  pty.ring += bytes;
  // With a ring of 100 that is full, 30 more bytes make the string 130 long and head 30, so the
  // last 100 stay valid. The string is cut only once head passes 100, which keeps it under twice
  // the ring plus one batch.
  if (pty.kept() > o_.ring) pty.head = pty.ring.size() - o_.ring;
  if (pty.head > o_.ring) {
    pty.ring.erase(0, pty.head);
    pty.head = 0;
  }
  pty.screen->Write(bytes);
  Guest& g = guests_[session];
  int stream = g.stream;
  // Output of a detached session has been counted and kept by now, so a later open can replay it.
  if (stream < 0) return;
  // Only the selected PTY's bytes go to the stream. Another one just reports activity, and its
  // bytes reach the client through the preface of a later SELECT.
  if (g.multi && pty.id != g.current) {
    sv1::AttachResponse ev;
    ev.mutable_pty_event()->set_pty_id(pty.id);
    ev.mutable_pty_event()->set_kind(sv1::AttachResponse::PtyEvent::ACTIVITY);
    fake_->PushTo(stream, std::move(ev));
    return;
  }
  sv1::AttachResponse out;
  out.set_stdout(bytes);
  fake_->PushTo(stream, std::move(out));
}

namespace {

// Reads what the PTY has: blocks for the first bytes, then takes whatever
// more is ready at once, up to a batch, so a busy shell costs one frame per
// batch while a keystroke's echo still goes out alone. Empty at the end.
std::string readBatch(int fd) {
  constexpr size_t kBatch = 64 << 10;
  std::string out(kBatch, '\0');
  size_t have = 0;
  while (have < kBatch) {
    if (have > 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    }
    ssize_t n = ::read(fd, out.data() + have, kBatch - have);
    if (n < 0 && errno == EINTR) continue;
    // Linux fails the read with EIO once the shell's side of the PTY is closed, so an error counts
    // as the end here. Bytes already gathered are returned first, and the next call comes back
    // empty.
    if (n <= 0) break;
    have += size_t(n);
  }
  out.resize(have);
  return out;
}

}  // namespace

// Body of a PTY's reader thread. It holds its own reference to the Pty, so the object outlives its
// removal from the session's map.
void ShellGuest::read(std::string session, std::shared_ptr<Pty> pty) {
  for (;;) {
    std::string bytes = readBatch(pty->master);
    if (bytes.empty()) break;
    std::lock_guard<std::mutex> l(mu_);
    outputLocked(session, *pty, bytes);
  }
  int status = 0;
  ::waitpid(pty->pid, &status, 0);
  // An exit status is passed on as it is, and a signal becomes 128 plus its number, as in a shell:
  // SIGKILL (9) gives 137.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  std::lock_guard<std::mutex> l(mu_);
  pty->exited = true;
  pty->code = code;
  pty->pid = -1;
  if (closing_) return;
  int stream = guests_[session].stream;
  if (stream < 0) return;
  // A further PTY ending is just an event, left out when CLOSE has already announced it. The end
  // of PTY 1 ends the whole attach: Exit is queued first, and EndStream lets queued frames go out
  // before it finishes.
  if (pty->id != 1) {
    if (pty->closed) return;
    sv1::AttachResponse ev;
    ev.mutable_pty_event()->set_pty_id(pty->id);
    ev.mutable_pty_event()->set_kind(sv1::AttachResponse::PtyEvent::EXIT);
    ev.mutable_pty_event()->set_exit_code(code);
    fake_->PushTo(stream, std::move(ev));
    return;
  }
  sv1::AttachResponse exit;
  exit.mutable_exit()->set_code(code);
  fake_->PushTo(stream, std::move(exit));
  fake_->EndStream(stream, grpc::Status::OK);
  guests_[session].stream = -1;
}

void ShellGuest::Opened(int stream, const sv1::AttachRequest& open) {
  const std::string session = open.open().name();
  std::lock_guard<std::mutex> l(mu_);
  if (closing_) return;
  Guest& g = guests_[session];
  // The old stream gets Detached and a clean end before g.stream changes, so the output that
  // follows goes only to the newer one.
  if (g.stream >= 0 && g.stream != stream) {
    sv1::AttachResponse detached;
    detached.mutable_detached();
    fake_->PushTo(g.stream, std::move(detached));
    fake_->EndStream(g.stream, grpc::Status::OK);
  }
  g.stream = stream;
  if (!g.pty || g.pty->exited) {
    // The reader sets `exited` under mu_ just before it returns, so this join is short and cannot
    // wait on the lock held here. Without it, dropping the Pty would destroy a joinable thread,
    // which terminates the program.
    if (g.pty && g.pty->reader.joinable()) g.pty->reader.join();
    g.pty = spawn(open.open().rows(), open.open().cols());
    g.pty->reader = std::thread([this, session, p = g.pty] { read(session, p); });
  } else {
    winsize w{};
    w.ws_row = static_cast<unsigned short>(open.open().rows());
    w.ws_col = static_cast<unsigned short>(open.open().cols());
    if (w.ws_row && w.ws_col) {
      ::ioctl(g.pty->master, TIOCSWINSZ, &w);
      g.pty->screen->With([&](vtsnap::Terminal& t) { t.Resize(w.ws_row, w.ws_col); });
    }
  }
  g.multi = open.open().multi_pty();
  g.current = 1;
  if (g.multi) listLocked(g);
  // mu_ has been held since g.stream was set, so no output can reach the new stream ahead of the
  // list and the preface.
  prefaceLocked(stream, *g.pty, open.open().resume());
}

void ShellGuest::prefaceLocked(int stream, Pty& p, const sv1::AttachRequest::Resume& want) {
  int64_t ringStart = p.total - int64_t(p.kept());
  sv1::AttachResponse preface;
  auto* pf = preface.mutable_preface();
  pf->set_incarnation(p.incarnation);
  if (p.id != 1) pf->set_pty_id(p.id);
  // With total 1000 and 400 bytes kept, the ring starts at 600. Offset 700 resumes with the last
  // 300 bytes, 1000 resumes with nothing to replay, and 500 falls through to the snapshot. An open
  // without a resume point carries incarnation 0, and the numbers here start at 7.
  if (want.incarnation() == p.incarnation && want.offset() >= ringStart && want.offset() <= p.total) {
    pf->set_start(want.offset());
    pf->set_resumed(true);
    fake_->PushTo(stream, preface);
    std::string rest = p.ring.substr(p.head + size_t(want.offset() - ringStart));
    if (!rest.empty()) {
      sv1::AttachResponse out;
      out.set_stdout(rest);
      fake_->PushTo(stream, std::move(out));
    }
    return;
  }
  pf->set_start(p.total);
  if (o_.fresh || p.total == 0) {
    fake_->PushTo(stream, preface);
    return;
  }
  pf->set_snapshot(true);
  fake_->PushTo(stream, preface);
  sv1::AttachResponse snap;
  snap.mutable_pty_snapshot()->set_pty_id(p.id);
  // With first feeds the screen what is still queued, so the snapshot matches the `start` offset
  // just sent.
  snap.mutable_pty_snapshot()->set_data(p.screen->With([](vtsnap::Terminal& t) { return t.Snapshot(); }));
  fake_->PushTo(stream, std::move(snap));
}

std::string ShellGuest::sessionOf(int stream) {
  for (auto& [name, g] : guests_)
    if (g.stream == stream) return name;
  return "";
}

std::vector<std::string> ShellGuest::Typed(const std::string& session) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = guests_.find(session);
  return it == guests_.end() ? std::vector<std::string>{} : it->second.typed;
}

void ShellGuest::Request(int stream, const sv1::AttachRequest& request) {
  std::lock_guard<std::mutex> l(mu_);
  std::string session = sessionOf(stream);
  // A displaced stream belongs to no session any more, so its late requests are dropped.
  if (session.empty()) return;
  Guest& g = guests_[session];
  if (request.has_pty_control()) {
    g.controls.push_back(request.pty_control());
    controlLocked(session, g, request.pty_control());
    return;
  }
  std::shared_ptr<Pty> target = ptyLocked(g, g.current);
  if (!target) return;
  Pty& p = *target;
  if (p.exited) return;
  // Loops because a write may take only part of the bytes or be interrupted; on another error the
  // rest is dropped.
  auto writeAll = [&](std::string_view b) {
    while (!b.empty()) {
      ssize_t n = ::write(p.master, b.data(), b.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      b.remove_prefix(size_t(n));
    }
  };
  if (request.has_stdin()) {
    g.typed.push_back(request.stdin());
    writeAll(request.stdin());
  } else if (request.has_stdin_eof()) {
    // A PTY has no half-close, so the end of input is typed as Ctrl-D.
    writeAll("\x04");
  } else if (request.has_resize()) {
    winsize w{};
    w.ws_row = static_cast<unsigned short>(request.resize().rows());
    w.ws_col = static_cast<unsigned short>(request.resize().cols());
    ::ioctl(p.master, TIOCSWINSZ, &w);
    p.screen->With([&](vtsnap::Terminal& t) { t.Resize(w.ws_row, w.ws_col); });
  }
}

void ShellGuest::InjectStdout(const std::string& session, const std::string& bytes) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = guests_.find(session);
  if (it == guests_.end() || !it->second.pty) return;
  outputLocked(session, *it->second.pty, bytes);
}

void ShellGuest::InjectStderr(const std::string& session, const std::string& bytes) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = guests_.find(session);
  if (it == guests_.end() || it->second.stream < 0) return;
  sv1::AttachResponse out;
  out.set_stderr(bytes);
  fake_->PushTo(it->second.stream, std::move(out));
}

int ShellGuest::StreamOf(const std::string& session) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = guests_.find(session);
  return it == guests_.end() ? -1 : it->second.stream;
}

int64_t ShellGuest::Offset(const std::string& session) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = guests_.find(session);
  return it == guests_.end() || !it->second.pty ? 0 : it->second.pty->total;
}

}  // namespace zolva::fake::sessions

namespace zolva::fake::sessions {

namespace {

using Ctl = sv1::AttachRequest::PtyControl;
using Res = sv1::AttachResponse::PtyControlResult;
using Ev = sv1::AttachResponse::PtyEvent;

}  // namespace

std::vector<sv1::AttachRequest::PtyControl> ShellGuest::Controls(const std::string& session) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = guests_.find(session);
  return it == guests_.end() ? std::vector<sv1::AttachRequest::PtyControl>{} : it->second.controls;
}

std::shared_ptr<ShellGuest::Pty> ShellGuest::ptyLocked(Guest& g, uint32_t id) {
  // Ids 0 and 1 both mean the session's own shell.
  if (id <= 1) return g.pty;
  auto it = g.more.find(id);
  return it == g.more.end() ? nullptr : it->second;
}

void ShellGuest::listLocked(const Guest& g) {
  sv1::AttachResponse r;
  auto* l = r.mutable_pty_list();
  auto add = [&](const Pty& p) {
    auto* e = l->add_entries();
    e->set_pty_id(p.id);
    e->set_name(p.name);
    e->set_state(p.exited ? sv1::AttachResponse::PtyInfo::EXITED : sv1::AttachResponse::PtyInfo::RUNNING);
    e->set_exit_code(p.code);
  };
  if (g.pty) add(*g.pty);
  for (const auto& [id, p] : g.more) add(*p);
  l->set_selected(g.current);
  fake_->PushTo(g.stream, std::move(r));
}

// What a session's server does with the menu's PTY requests: CREATE starts
// a bash as the lowest free id up to 9, SELECT moves input and output to a
// PTY (with a preface of its own), CLOSE, RENAME and RESTART (of an exited
// PTY) act on one; every request is answered with a result, and what
// happened is told with an event.
void ShellGuest::controlLocked(const std::string& session, Guest& g, const Ctl& c) {
  auto result = [&](Res::Status st, uint32_t id, const std::string& reason) {
    sv1::AttachResponse r;
    r.mutable_pty_control_result()->set_status(st);
    r.mutable_pty_control_result()->set_pty_id(id);
    r.mutable_pty_control_result()->set_reason(reason);
    fake_->PushTo(g.stream, std::move(r));
  };
  auto event = [&](Ev::Kind kind, const Pty& p) {
    sv1::AttachResponse r;
    auto* e = r.mutable_pty_event();
    e->set_pty_id(p.id);
    e->set_kind(kind);
    e->mutable_pty()->set_pty_id(p.id);
    e->mutable_pty()->set_name(p.name);
    e->mutable_pty()->set_state(p.exited ? sv1::AttachResponse::PtyInfo::EXITED
                                         : sv1::AttachResponse::PtyInfo::RUNNING);
    fake_->PushTo(g.stream, std::move(r));
  };
  if (!g.multi) return result(Res::STATUS_UNSUPPORTED, c.pty_id(), "this attach runs one PTY");
  // The id is set before the reader starts, and the caller's mu_ holds that reader back until the
  // result and the event are queued.
  auto start = [&](uint32_t id) {
    auto p = spawn(24, 80);
    p->id = id;
    p->reader = std::thread([this, session, p] { read(session, p); });
    g.more[id] = p;
    return p;
  };
  switch (c.op()) {
    case Ctl::CREATE: {
      // With 2 and 3 in use the new PTY gets 4; with 2 to 9 all in use id ends at 10 and the
      // request is refused.
      uint32_t id = 2;
      while (id <= 9 && g.more.count(id)) ++id;
      if (id > 9) return result(Res::STATUS_LIMIT, 0, "a session runs at most 9 PTYs");
      auto p = start(id);
      result(Res::STATUS_OK, id, "");
      return event(Ev::CREATED, *p);
    }
    case Ctl::SELECT: {
      auto p = ptyLocked(g, c.pty_id());
      if (!p) return result(Res::STATUS_NOT_FOUND, c.pty_id(), "no such PTY");
      g.current = p->id;
      result(Res::STATUS_OK, p->id, "");
      return prefaceLocked(g.stream, *p, c.resume());
    }
    case Ctl::CLOSE: {
      auto p = ptyLocked(g, c.pty_id());
      if (!p || p->id == 1) return result(Res::STATUS_INVALID, c.pty_id(), "PTY 1 is the shell");
      // Set before the kill, so the reader finds it and sends no EXIT after the CLOSED event.
      p->closed = true;
      if (p->pid > 0) ::kill(p->pid, SIGKILL);
      result(Res::STATUS_OK, p->id, "");
      event(Ev::CLOSED, *p);
      g.gone.push_back(p);
      g.more.erase(p->id);
      if (g.current == p->id) g.current = 1;
      return;
    }
    case Ctl::RENAME: {
      auto p = ptyLocked(g, c.pty_id());
      if (!p) return result(Res::STATUS_NOT_FOUND, c.pty_id(), "no such PTY");
      p->name = c.name();
      result(Res::STATUS_OK, p->id, "");
      return event(Ev::RENAMED, *p);
    }
    case Ctl::RESTART: {
      auto p = ptyLocked(g, c.pty_id());
      if (!p || p->id == 1) return result(Res::STATUS_NOT_FOUND, c.pty_id(), "no such PTY");
      if (!p->exited) return result(Res::STATUS_INVALID, p->id, "it is still running");
      // The ended Pty is kept until the destructor joins its reader. The new one takes over id and
      // name, but counts from 0 under its own incarnation.
      g.gone.push_back(p);
      auto fresh = start(p->id);
      fresh->name = p->name;
      result(Res::STATUS_OK, fresh->id, "");
      return event(Ev::CREATED, *fresh);
    }
    default:
      return result(Res::STATUS_INVALID, c.pty_id(), "unknown op");
  }
}

}  // namespace zolva::fake::sessions
