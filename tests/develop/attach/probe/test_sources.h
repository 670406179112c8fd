// Test versions of what the develop commands give the attacher: a seat
// source that mints unsigned tokens of a chosen life (no issuer is asked),
// a Vertex AI setup kept in memory, and a Claude source with a fixed key.
// attach-probe and the attach tests use them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/base64.h"
#include "develop/attach/attacher.h"
#include "develop/attach/seat.h"
#include "develop/attach/vertex.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach::testsources {

// A token shaped like a platform token, with no signature: header
// {"alg":"none"}, claims sub and exp.
inline std::string unsignedToken(const std::string& subject, Time expiry) {
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch()).count();
  return base64::EncodeURL(R"({"alg":"none","typ":"JWT"})", false) + "." +
         base64::EncodeURL(fmt::format(R"({{"sub":"{}","exp":{}}})", subject, exp), false) + ".";
}

inline SeatScope testDefaultScope() { return SeatScope{{"mcp.use", "groups.list", "checks.run"}, {{"test-org", "test org"}}}; }

class TestSeatSource final : public SeatSource, public SeatWidener {
 public:
  explicit TestSeatSource(Duration life, std::function<Time()> now = nullptr)
      : life_(life), now_(now ? std::move(now) : [] { return std::chrono::system_clock::now(); }) {}

  Result<SeatGrant> Mint(const Context&, const SeatScope&) override {
    SeatGrant g;
    g.Expiry = now_() + life_;
    g.Identity = "identities/test-delegate";
    g.IdentityName = "test delegate";
    g.Owner = {"identities/test-owner", "test owner"};
    g.Token = unsignedToken(g.Identity, g.Expiry) + std::to_string(++minted);
    return g;
  }
  Result<SeatPlan> Plan(const Context&, const sv1::Session&) override {
    return SeatPlan{testDefaultScope(), testDefaultScope()};
  }
  Result<SeatPlan> PlanWider(const Context&, const sv1::Session&, const std::vector<std::string>& capabilities,
                             const std::vector<std::string>& groups) override {
    SeatPlan p{testDefaultScope(), testDefaultScope()};
    for (const auto& c : capabilities) p.Requested.Capabilities.push_back(c);
    for (const auto& g : groups) p.Requested.Groups.push_back({g, ""});
    return p;
  }
  std::atomic<int> minted{0};

 private:
  Duration life_;
  std::function<Time()> now_;
};

// The laptop's Vertex AI settings, in memory.
class MemoryVertex final : public VertexSetup {
 public:
  VertexDefaults defaults;
  bool claudeCodeVertex = false;
  bool newSessionsVertex = false;

  VertexDefaults Defaults(const Context&) const override {
    std::lock_guard<std::mutex> l(mu_);
    VertexDefaults d = defaults;
    if (!project_.empty()) d = {project_, "from develop.vertex.project", region_, "from develop.vertex.region"};
    return d;
  }
  Status Save(const std::string& project, const std::string& region) override {
    std::lock_guard<std::mutex> l(mu_);
    project_ = project;
    region_ = region;
    return OkStatus();
  }
  std::pair<std::string, bool> Saved() const override {
    std::lock_guard<std::mutex> l(mu_);
    return {project_, claudeCodeVertex};
  }
  bool NewSessionsVertex(const Context&) const override { return newSessionsVertex; }
  Status Clear() override { return Save("", ""); }

 private:
  mutable std::mutex mu_;
  std::string project_, region_;
};

// A Claude API key found in the environment.
inline ClaudeSource testClaude(std::string key) {
  return [key = std::move(key)](const Context&) -> Result<ClaudeKey> {
    ClaudeKey k;
    k.Secret = key;
    k.Source = 1;  // an API key
    k.Where = "ANTHROPIC_API_KEY";
    return k;
  };
}

}  // namespace zolva::develop::attach::testsources
