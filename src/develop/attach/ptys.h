// The PTYs of one attach run: the list the server last reported, the PTY
// typed input reaches, the PTY requests still waiting for their result,
// bytes held while a new PTY opens or a reopened stream has not listed its
// PTYs yet, and input lost because its PTY went away. It turns the server's
// PTY messages into status-row messages and tabs and wakes the menu when
// the list changes.
//
// No request is ever sent with the set's lock held: requests are queued on
// the stream's one writer in order under it (the writer's lock is a leaf),
// and a caller that wants the outcome waits after releasing it. Calls from
// the receive loop only queue, so they never wait for the flow control that
// only the receive loop relieves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::display {
class Display;
struct Tab;
}  // namespace zolva::display

namespace zolva::develop::attach {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;
class ResumeState;

// Queues one request on the stream's writer; the result waits for its write.
using QueueFunc = std::function<std::function<Status()>(sv1::AttachRequest)>;

// What the set drives of the session display.
class PtyView {
 public:
  virtual ~PtyView() = default;
  virtual int Current() = 0;
  // The live title the display shows for a PTY ("" for others).
  virtual std::string Title(int id) = 0;
  virtual void Forget(int id) = 0;
  virtual void Notify(const std::string& text) = 0;
  virtual void SayAbout(int id, const std::string& text, bool warn) = 0;
  virtual void SayAnswer(int id, const std::string& text, bool warn) = 0;
  virtual void SetTabs(std::optional<std::vector<display::Tab>> tabs) = 0;
};

inline constexpr size_t kPtyHeldMax = 1u << 20;
inline constexpr int kMaxPTYs = 9;

struct PtyInfo {
  uint32_t id = 0;
  std::string label, title;
  bool exited = false;
  int32_t code = 0;
  bool activity = false, bell = false;
};

class PtySet {
 public:
  PtySet(PtyView* view, ResumeState* resume, std::function<uint64_t()> reads);

  void opened(bool multi, bool resident, QueueFunc queue);
  // The stream's writer goes away: requests fail until the next opened.
  void streamEnded();
  void list(const sv1::AttachResponse::PtyList& l);
  void event(const sv1::AttachResponse::PtyEvent& e);
  void result(const sv1::AttachResponse::PtyControlResult& r);
  void shown(uint32_t id);
  void settle();
  void switched(uint32_t id);
  // Typed bytes: sent (true) or held or dropped (false); waits for the
  // write after releasing the lock.
  std::pair<bool, Status> forward(std::string_view bytes, uint64_t seq,
                                  const std::function<Status(const sv1::AttachRequest&)>& send = nullptr);
  Status control(int op, uint32_t id, const std::string& name);
  void mark(int id, char letter, int code, bool hasCode);
  void setRestore(uint32_t id);

  bool isMulti();
  std::vector<PtyInfo> snapshot();
  struct Found {
    PtyInfo info;
    std::string name;
    bool ok = false;
  };
  Found lookup(uint32_t id);
  // True once after one or more changes of the list.
  bool takeChanged() { return changed_.exchange(false); }
  void setOnChange(std::function<void()> f);

 private:
  struct Op {
    int op;
    uint32_t id;
    bool menu;
    bool answered = false;
  };
  struct Lost {
    uint32_t from = 0, to = 0;
    bool shown = false;
    uint64_t shownAt = 0;
    bool said = false;
    int64_t dropped = 0;
    bool exited = false;
  };
  struct Note {
    uint32_t id;
    std::string text;
  };
  enum ShellState { shellUnknown = 0, shellAtPrompt = 1, shellRunning = 2 };
  struct Marks {
    ShellState state = shellUnknown;
    int exit = 0;
  };

  sv1::AttachRequest request(int op, uint32_t id, const std::string& name);
  std::function<Status()> queueLocked(sv1::AttachRequest r);
  void endLostLocked(std::vector<Note>& notes);
  void reselectLocked(uint32_t gone, bool exited, std::vector<Note>& notes);
  bool answerLocked(const sv1::AttachResponse::PtyEvent& e, bool isNew);
  void created(uint32_t id);
  std::string nameLocked(uint32_t id);
  PtyInfo* findLocked(uint32_t id);
  std::vector<display::Tab> tabsLocked();
  void say(const std::vector<Note>& notes);
  void update();

  PtyView* view_;
  ResumeState* resume_;
  std::function<uint64_t()> reads_;
  std::function<void()> onChange_;

  std::mutex mu_;
  bool multi_ = false;
  QueueFunc queue_;
  std::vector<PtyInfo> ptys_;
  std::vector<Op> ops_;
  int creating_ = 0;
  std::string held_;
  int64_t heldOver_ = 0;
  uint32_t target_ = 1, awaiting_ = 0;
  std::string awaitHeld_;
  int64_t awaitOver_ = 0;
  std::optional<Lost> lost_;
  uint32_t restore_ = 0;
  std::map<uint32_t, Marks> shells_;
  std::atomic<bool> changed_{false};
};

// The session display as the set drives it.
std::unique_ptr<PtyView> newDisplayPtyView(display::Display* d);

// What a PTY control does, for "could not … PTY" messages.
std::string ptyVerb(int op);

}  // namespace zolva::develop::attach
