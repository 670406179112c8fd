// The laptop forwarder: serves the requests the forwarding client admitted
// by checking them once more against the endpoint's rules, putting this
// laptop's credential on them and sending them upstream; every request and
// failure goes to the forwarding log, each endpoint's first failure also to
// the notice writer once. It is the only place a laptop secret meets a
// forwarded request.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "develop/forwarding/forwarder.h"
#include "develop/laptop/credential.h"
#include "develop/laptop/upstream.h"

namespace zolva::laptop {

inline constexpr size_t kMaxForwardedBody = 16 << 20;

class Forwarder;
using Option = std::function<void(Forwarder&)>;
using NoticeWriter = std::function<void(const std::string&)>;

Option WithStderr(NoticeWriter writer);
Option WithLogPath(std::string path);
// Tests only: the upstream client's connect-to map and CA.
Option WithUpstream(UpstreamOptions options);

// <user configuration folder>/zolva/develop-forward.log
Result<std::string> DefaultLogPath();

class Forwarder final : public forwarding::Forwarder {
 public:
  static std::unique_ptr<Forwarder> New(const std::vector<Option>& options = {});

  Result<forwarding::HttpResponse> Forward(const Context& ctx, const forwarding::Entry& entry,
                                           forwarding::HttpRequest& request) override;
  // A failure line in the forwarding log; told nowhere else.
  void Malformed(const forwarding::Entry& entry, const std::string& reason) override;
  std::string Describe(const forwarding::Entry& entry);
  Status Close();

  // Replaceable parts (tests).
  std::function<Result<HelperPtr>(const forwarding::Entry&)> resolve;
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
  std::chrono::milliseconds helperTimeout = std::chrono::seconds(10);

 private:
  friend Option WithStderr(NoticeWriter);
  friend Option WithLogPath(std::string);
  friend Option WithUpstream(UpstreamOptions);
  Forwarder();
  Result<HelperPtr> helper(const forwarding::Entry& entry);
  Result<Credential> credential(const Context& ctx, const HelperPtr& helper, bool forced,
                                const forwarding::Entry& entry);
  std::string describe(const HelperPtr& helper, const forwarding::Entry& entry);
  Result<forwarding::HttpResponse> send(const Context& ctx, const forwarding::HttpRequest& request,
                                        const std::string& body, const Credential* cred,
                                        const forwarding::Entry& entry, const std::string& query);
  Error diag(const forwarding::Entry& entry, const Error& kind, const Error& cause);
  void report(const forwarding::Entry& entry, const std::string& cause);
  void logLine(const std::string& line);

  UpstreamClient client_;
  NoticeWriter stderr_;
  std::mutex mu_;
  std::map<std::string, HelperPtr> helpers_;
  std::map<std::string, std::string> descriptions_;
  std::map<std::string, Credential> cache_;
  std::set<std::string> told_;
  int logFd_ = -1;
  std::function<Result<int>()> openLog_;
  bool logClosed_ = false;
};

// A local answer: the status, text/plain and the text with a line feed.
forwarding::HttpResponse localResponse(int status, const std::string& text);
// Go's Duration text of an elapsed time rounded to the millisecond.
std::string elapsedText(std::chrono::nanoseconds elapsed);

}  // namespace zolva::laptop
