// The model credential loop of an attach stream: while the session asks for
// this laptop's model credential and the consent gate allows the claude
// endpoint, read the laptop's credential (the Anthropic key or login, or a
// Google credential for Claude on Vertex AI), push it when it changed or
// nears its expiry, wait for the session's answer and read again on a
// schedule. The lines it tells begin "claude: ".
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
#include "develop/attach/keep.h"
#include "develop/attach/pump.h"
#include "develop/attach/pushloop.h"
#include "sandbox/runtime/session/v1/session.pb.h"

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
  bool renew = false;    // sent again, unchanged, in the last 10 minutes before the accepted one expires
  bool refresh = false;  // a refresh token the session keeps: the loop ends once it is taken
  bool stored = false;   // the laptop's stored Claude login
  std::string what, where;
  std::string account;  // the Google account (Vertex)
};

// What the session last took; a zero `sent` means nothing.
struct ModelTaken {
  std::optional<sv1::ClaudeVertex> vertex;  // none: Anthropic
  std::string what, account;
  Time sent{}, expiry{};
  bool refresh = false;
};

struct ModelSnapshot {
  ModelTaken last;
  bool nothing = false;  // the last read found nothing to send
};

// What the session last took, and what the loops learned, for one attacher.
class ModelState {
 public:
  bool tell(const std::string& line);
  bool unannounced() const;
  bool recovering() const;
  // Result as unannounced before the change.
  bool took(const ModelTaken& taken);
  bool acceptReason(const std::string& reason);
  void found(bool ok);
  // True only the first time: the "no refresh token" note is said once.
  bool fallBack();
  bool fellBackSaid() const;
  bool warnExpiring(Time expiry);
  void stopped();
  void hostTooOld();
  bool needsRestart() const;
  ModelSnapshot snapshot() const;
  // The claude row of the credentials page; empty: the page's default.
  std::string claudeRow() const;
  // The claude line of the detach summary.
  std::string keepsWorking() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> told_;
  bool announced_ = false, nothing_ = false, tooOld_ = false, fellBack_ = false;
  std::string reason_;
  ModelTaken last_;
  Time warned_{};
};

// The next read after one at `now`.
Time nextModelRead(Time now, const ModelPush& push);
// The result's reason, cleaned, or the status's name.
std::string modelRefusal(const sv1::AttachResponse::ModelCredentialResult& r);
// "<project>/<region>", cleaned.
std::string vertexLabel(const sv1::ClaudeVertex& v);
// A push of a Google access token for Vertex AI.
ModelPush vertexAccess(const sv1::AttachRequest::GoogleCredential& cred, const std::string& what);

// Whether a request asks for something this laptop can serve: the Anthropic
// route, or Vertex with a token mode and a project.
bool servesModelRequest(const sv1::AttachResponse::ModelCredentialRequest& r);

class ModelLoop : public PushLoop<sv1::AttachResponse::ModelCredentialResult> {
 public:
  // `request` is one servesModelRequest accepts.
  ModelLoop(GRPCAttacher& a, const Context& ctx, const std::string& name,
            const sv1::AttachResponse::ModelCredentialRequest& request, SendFunc send,
            std::function<void(const std::string&)> say, BannerBlock* banner);
  ~ModelLoop();
  // Offers a result without waiting; false when it was dropped.
  bool offer(const sv1::AttachResponse::ModelCredentialResult& r);
  // Requests handed to the sender so far (read once the loop has ended).
  int sends() const { return sends_; }
  // Asks the loop for a credential that outlives the attach (the Vertex
  // refresh token) and waits until the pass that sends it ends, the loop
  // ends or ctx does; at once on the Anthropic route.
  void keep(const Context& ctx) { keeps_.ask(ctx); }
  bool vertex() const { return vertex_.has_value(); }

 private:
  void run();
  // Waits until `at`; false when the loop ends. A keep request the source
  // takes up cuts the wait short.
  bool waitUntil(Time at);
  // The source asked to keep: true when it switched to a refresh token.
  bool keepSource();
  // The session refused the mode: true when the source switched to access
  // tokens and should be read again at once.
  bool wrongMode();
  Result<ModelPush> read();
  Result<ModelPush> readAnthropic(const Context& ctx);
  Result<ModelPush> readVertex(const Context& ctx);
  std::string route(const ModelPush& p) const;
  void tell(const std::string& line);
  std::string readFailure(const Error& err) const;
  std::string attemptLine(const ModelPush& p) const;
  std::string acceptedLine(const ModelPush& p) const;

  SendFunc send_;
  std::function<void(const std::string&)> say_;
  BannerBlock* banner_;
  ModelState* state_;
  std::string change_, restart_;
  std::optional<sv1::ClaudeVertex> vertex_;  // the loop's own copy; none: Anthropic
  bool refresh_ = false;                     // Vertex: send the refresh token
  std::string promised_;
  int sends_ = 0;
};

// The model loop of one stream: restarted on each request, fed the results,
// closed when forwarding ends and with the stream; the running loop is
// published on the attacher for the hold before a detach.
class ModelSlot {
 public:
  void start(GRPCAttacher& a, const Context& ctx, const std::string& name,
             const sv1::AttachResponse::ModelCredentialRequest* request, SendFunc send,
             std::function<void(const std::string&)> say, BannerBlock* banner);
  void route(const sv1::AttachResponse::ModelCredentialResult& r);
  void close();
  ~ModelSlot() { close(); }

 private:
  GRPCAttacher* published_ = nullptr;
  std::shared_ptr<ModelLoop> running_;
  int routed_ = 0, owed_ = 0;
};

}  // namespace zolva::develop::attach
