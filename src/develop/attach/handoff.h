// Moving an attach to a second stream when its server drains: the hand-off
// stream is opened beside the draining one, and adopted once the server
// answers it with HandoffReady; until then the old stream runs on.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "develop/attach/attach.h"
#include "develop/attach/sendsched.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

// The scheduler's writer over one attach stream.
class StreamSender final : public AttachSender {
 public:
  explicit StreamSender(platform::sandbox::AttachStream* s) : s_(s) {}
  Status Send(const sv1::AttachRequest& r) override { return s_->Send(r); }

 private:
  platform::sandbox::AttachStream* s_;
};

// A prepared stream that answered HandoffReady.
struct Handoff {
  std::unique_ptr<platform::sandbox::AttachStream> stream;
  std::unique_ptr<StreamSender> sender;
  std::unique_ptr<SendScheduler> sched;
  CancelFunc cancel;                   // ends the context the stream runs on
  std::unique_ptr<LiveTerminal> term;  // passed on by the old stream
};

// One running hand-off task.
class HandoffAttempt {
 public:
  ~HandoffAttempt();
  // Waits until the task has ended; `next` is read only after it.
  void wait();
  CancelFunc cancel;
  std::unique_ptr<Handoff> next;

 private:
  friend std::shared_ptr<HandoffAttempt> startHandoff(GRPCAttacher&, const Context&, const std::string&, Winsize&,
                                                      CancelFunc, const std::vector<std::string>&, bool);
  std::thread task_;
  std::once_flag joined_;
};

// "no handoff_ready in time".
const Error& errNoHandoffReady();
// "the attach moved to another stream".
const Error& errHandoff();

std::shared_ptr<HandoffAttempt> startHandoff(GRPCAttacher& a, const Context& runCtx, const std::string& name,
                                             Winsize& ws, CancelFunc cancelCurrent,
                                             const std::vector<std::string>& endpoints, bool multiPTY);
Result<std::unique_ptr<Handoff>> admitHandoff(GRPCAttacher& a, const Context& ctx, const std::string& name,
                                              Winsize& ws, const std::vector<std::string>& endpoints, bool multiPTY);
Result<std::unique_ptr<Handoff>> openHandoff(GRPCAttacher& a, const Context& ctx, CancelFunc cancel,
                                             const std::string& name, Winsize& ws,
                                             const std::vector<std::string>& endpoints, bool multiPTY, Time deadline);
void abortHandoff(GRPCAttacher& a, const std::shared_ptr<HandoffAttempt>& attempt);
void closeHandoff(GRPCAttacher& a, std::unique_ptr<Handoff> h);

}  // namespace zolva::develop::attach
