// The model credential loop of an attach stream (the Anthropic route): while
// the session asks for this laptop's model credential and the consent gate
// allows the claude endpoint, read the laptop's credential, push it when it
// changed, wait for the session's answer and read again on a schedule. The
// lines it tells begin "claude: ".
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "develop/attach/attach.h"
#include "develop/attach/pump.h"

namespace zolva::laptop {
class Claude;
}  // namespace zolva::laptop

namespace zolva::develop::attach {

class BannerBlock;

// The develop commands' adapter of the laptop's Claude source.
ClaudeSource claudeSourceOf(std::shared_ptr<const laptop::Claude> claude);

// "nothing to send": no Claude source, or no credential on this laptop.
const Error& errNothingToSend();

// One prepared push.
struct ModelPush {
  sv1::AttachRequest frame;
  std::array<unsigned char, 32> sum{};  // SHA-256 of the secret; never leaves the laptop
  Time expiry{};
  Duration recheck{};
  bool stored = false;
  std::string what, where;
};

// What the session last took, and what the loops learned, for one attacher.
class ModelState {
 public:
  bool tell(const std::string& line);
  bool unannounced() const;
  bool recovering() const;
  // Result as unannounced before the change.
  bool took(const std::string& what, Time sent, Time expiry);
  bool acceptReason(const std::string& reason);
  void found(bool ok);
  bool warnExpiring(Time expiry);
  void stopped();
  void hostTooOld();
  bool needsRestart() const;
  // The claude line of the detach summary.
  std::string keepsWorking() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> told_;
  bool announced_ = false, nothing_ = false, tooOld_ = false;
  std::string reason_, what_;
  Time sent_{}, expiry_{}, warned_{};
};

// The next read after one at `now`.
Time nextModelRead(Time now, const ModelPush& push);
// The result's reason, cleaned, or the status's name.
std::string modelRefusal(const sv1::AttachResponse::ModelCredentialResult& r);

class ModelLoop {
 public:
  ModelLoop(GRPCAttacher& a, const Context& ctx, const std::string& name, SendFunc send,
            std::function<void(const std::string&)> say, BannerBlock* banner);
  ~ModelLoop();
  // Offers a result without waiting; false when it was dropped.
  bool offer(const sv1::AttachResponse::ModelCredentialResult& r);
  // Cancels the loop and waits for its end.
  void stop();
  // Requests handed to the sender so far (read once the loop has ended).
  int sends() const { return sends_; }

 private:
  void run();
  bool waitUntil(Time at);
  Result<ModelPush> read();
  std::optional<sv1::AttachResponse::ModelCredentialResult> result();
  void tell(const std::string& line);
  void settle();
  std::string readFailure(const Error& err) const;
  std::string attemptLine(const ModelPush& p) const;
  std::string acceptedLine(const ModelPush& p) const;

  GRPCAttacher& a_;
  Context ctx_;
  CancelFunc cancel_;
  SendFunc send_;
  std::function<void(const std::string&)> say_;
  BannerBlock* banner_;
  std::function<void()> settle_;
  ModelState* state_;
  std::string change_, restart_;
  std::string promised_;
  int sends_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<sv1::AttachResponse::ModelCredentialResult> results_;
  std::thread task_;
};

// The model loop of one stream: restarted on each request, fed the results,
// closed when forwarding ends and with the stream.
class ModelSlot {
 public:
  void start(GRPCAttacher& a, const Context& ctx, const std::string& name,
             const sv1::AttachResponse::ModelCredentialRequest* request, SendFunc send,
             std::function<void(const std::string&)> say, BannerBlock* banner);
  void route(const sv1::AttachResponse::ModelCredentialResult& r);
  void close();
  ~ModelSlot() { close(); }

 private:
  std::unique_ptr<ModelLoop> running_;
  int routed_ = 0, owed_ = 0;
};

}  // namespace zolva::develop::attach
