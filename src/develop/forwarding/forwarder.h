// What the forwarding client hands an admitted request to: one operation
// over plain request and response records, and the three kinds a failure
// reaches the session as (its cause stays on the laptop).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "develop/forwarding/catalog.h"

namespace zolva::forwarding {

// A body stream. Read returns 0 at the end; Close may come from another
// thread and makes a pending Read return.
class Body {
 public:
  virtual ~Body() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  virtual void Close() {}
};

// A body held in memory.
class StringBody final : public Body {
 public:
  explicit StringBody(std::string text) : text_(std::move(text)) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string text_;
  size_t at_ = 0;
};

struct HttpRequest {
  std::string method;
  std::string path;
  std::string raw_query;
  HeaderMap header;  // canonical names
  std::shared_ptr<Body> body;
};

struct HttpResponse {
  int status = 0;
  HeaderMap header;
  std::shared_ptr<Body> body;  // the caller closes it
};

class Forwarder {
 public:
  virtual ~Forwarder() = default;
  virtual Result<HttpResponse> Forward(const Context& ctx, const Entry& entry, HttpRequest& request) = 0;
  // Notes a request refused as malformed before it reached the gate; the
  // reason names the part at fault, never its value.
  virtual void Malformed(const Entry& entry, const std::string& reason) {}
};

// Why a request cannot go upstream exactly as the gate judged it: a method
// or header name that is not a token, a header value with a control byte
// other than HTAB, a path or query with a control byte or a space. Each of
// those would let the sender write header lines or whole requests of its
// own onto the upstream connection. The reason ("malformed request: ...")
// names the part at fault, never its value; nullopt when all is well formed.
std::optional<std::string> MalformedRequest(std::string_view method, std::string_view path, std::string_view query,
                                            const HeaderMap& header);

const Error& ErrHelperFailed();         // "laptop: credential helper failed"
const Error& ErrUpstreamUnreachable();  // "laptop: upstream unreachable"
const Error& ErrRequestFailed();        // "laptop: request failed"

// The text an End frame carries for a Forwarder error: empty for none, else
// the first kind it wraps in the order above ("laptop: request failed" when
// it wraps none).
std::string EndMessage(const Error& err);

}  // namespace zolva::forwarding
