// The one way the generators talk HTTP: a fresh bounded client per request,
// the inventory User-Agent, and a credential only where it cannot leak.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "frame/httpclient.h"

namespace zolva::inventory {

inline constexpr char kUserAgent[] = "zolva-libraries-inventory/1.0";

struct Exchange {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers{};  // besides the User-Agent
  std::string body{};
  // A header that carries a credential; sent only over https or to the
  // loopback interface (refused otherwise) and never past a redirect to
  // another origin.
  std::pair<std::string, std::string> credential{};
  std::string service{};  // names the credential in a refusal ("JFrog")
};

// Every Generate runs under 600 seconds, all its requests together.
struct GenerateDeadline {
  explicit GenerateDeadline(const Context& parent);
  explicit GenerateDeadline(std::pair<Context, CancelFunc> bounded)
      : ctx(std::move(bounded.first)), cancel(std::move(bounded.second)) {}
  ~GenerateDeadline();
  GenerateDeadline(const GenerateDeadline&) = delete;
  GenerateDeadline& operator=(const GenerateDeadline&) = delete;
  Context ctx;
  CancelFunc cancel;
};

// Failures read "failed to create request: ..." or "failed to send
// request: ..."; any status comes back as the response.
Result<httplog::Response> send(const Context& ctx, Exchange exchange);

// A credential may travel to `url`: https, or plain http to the loopback
// interface.
bool credentialSafe(const std::string& url);

}  // namespace zolva::inventory
