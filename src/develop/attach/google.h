// The Google credential loop of an attach stream: while the session asks for
// this laptop's Google credential and its consent for "gcp" names the
// laptop, read the application-default credential, push it, wait for the
// session's answer, and renew access tokens before they expire. The lines it
// tells begin "gcp: ".
#pragma once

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
#include "signin/googleadc/googleadc.h"

namespace zolva::develop::attach {

class BannerBlock;

// The laptop's Google application-default credential (replaceable in tests).
class GoogleADC {
 public:
  virtual ~GoogleADC() = default;
  virtual Result<googleadc::ADC> Read(const Context& ctx) = 0;
  virtual Result<googleadc::Access> Mint(const Context& ctx) = 0;
  virtual Result<googleadc::Access> MintRefresh(const Context& ctx, const googleadc::Refresh& r) = 0;
};
// The host's own, through googleadc.
std::shared_ptr<GoogleADC> hostADC();

// What this laptop's Google pushes left with the session, shared by the
// loops of one attacher.
class GoogleNotes {
 public:
  void took(bool refresh, Time expiry);
  void refreshDead();
  bool holdsRefresh() const;
  bool tell(const std::string& line);
  bool unannounced() const;
  bool recovering() const;
  bool accepted();
  bool fallBack();
  // The gcp line of the detach summary.
  std::string keepsWorking(Time until, bool keepRunning) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> told_;
  bool announced_ = false, fellBack_ = false, deadRefresh_ = false, refresh_ = false;
  Time expiry_{};
};

// The credential request to send: the refresh token, or an access token with
// its expiry.
Result<sv1::AttachRequest::GoogleCredential> adcCredential(const Context& ctx, GoogleADC& adc, bool refresh,
                                                           const std::function<void()>& fellBack);

// The result's reason, cleaned, or the status's name.
std::string googleRefusal(const sv1::AttachResponse::GoogleCredentialResult& r);

// One running loop; destroying it stops it and waits for its end.
class GoogleLoop : public PushLoop<sv1::AttachResponse::GoogleCredentialResult> {
 public:
  GoogleLoop(GRPCAttacher& a, const Context& ctx, std::string name, bool refresh, SendFunc send,
             std::function<void(const std::string&)> say, BannerBlock* banner);
  ~GoogleLoop();
  // A result from the stream, dropped when one waits already.
  void offer(const sv1::AttachResponse::GoogleCredentialResult& r);
  // Asks the loop to send the refresh token now, so the session keeps
  // Google access while nobody is attached; returns when that pass ended,
  // the loop ended or ctx did.
  void keep(const Context& ctx) { keeps_.ask(ctx); }

 private:
  void run();
  // Waits until `at` on the attacher's clock; false when the loop ends.
  bool waitUntil(Time at);
  bool consented();
  Result<sv1::AttachRequest> credential();
  void tell(const std::string& line);
  std::string who() const;
  std::string attemptLine() const;
  std::string acceptedLine() const;

  std::string name_;
  bool refresh_;
  SendFunc send_;
  std::function<void(const std::string&)> say_;
  BannerBlock* banner_;
  std::shared_ptr<GoogleADC> adc_;
  GoogleNotes* notes_;
  std::string account_;
  Time expiry_{};
  std::string promised_;
};

// A loop for the request's mode (access or refresh token); none for any
// other mode or no request, which also clears what the notes held.
std::shared_ptr<GoogleLoop> startShellGoogle(GRPCAttacher& a, const Context& ctx, const std::string& name,
                                             const sv1::AttachResponse::GoogleCredentialRequest* request,
                                             SendFunc send, std::function<void(const std::string&)> say,
                                             BannerBlock* banner);

// The Google loop of one stream: replaced by each request, stopped with the
// stream; the running loop (or none) is published on the attacher for the
// hold before a detach.
class GoogleSlot {
 public:
  void start(GRPCAttacher& a, const Context& ctx, const std::string& name,
             const sv1::AttachResponse::GoogleCredentialRequest* request, SendFunc send,
             std::function<void(const std::string&)> say, BannerBlock* banner);
  // Dropped when no loop runs or one result waits already.
  void offer(const sv1::AttachResponse::GoogleCredentialResult& r);
  void close();
  ~GoogleSlot() { close(); }

 private:
  GRPCAttacher* published_ = nullptr;
  std::shared_ptr<GoogleLoop> running_;
};

}  // namespace zolva::develop::attach
