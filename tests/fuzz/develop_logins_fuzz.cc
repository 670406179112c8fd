// What reaches the develop family's outside logins from outside, as any
// bytes: the code pasted back from the vendor's page, the query of a
// loopback callback, the offer record on disk and GitHub's answer about a
// repository. Each gives one well-formed answer, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/url.h"
#include "develop/logins/logins.h"
#include "fuzz_check.h"

namespace {

namespace logins = zolva::develop::logins;
using zolva::fuzz::Require;

void pasted(const std::string& text) {
  auto got = logins::ParsePastedCode(text);
  if (!got) return;
  Require(!got->code.empty() && !got->state.empty(), "both halves of a code#state");
  Require(got->code.find('#') == std::string::npos, "only the first # splits");
}

void callback(const std::string& query) {
  const std::string state = "s0123456789abcdefghijklmnopqrstuvwxyzABCDEF";
  logins::Callback c = logins::DecideCallback(zolva::ParseQuery(query), state);
  Require(!c.body.empty() && c.body.back() == '\n', "a plain-text answer with its newline");
  Require((c.status == 200) == (c.kind == logins::Callback::Kind::Code), "only a code is answered 200");
  if (c.kind != logins::Callback::Kind::Foreign)
    Require(zolva::ParseQuery(query).Get("state") == state, "nothing is delivered for another state");
}

void offer(const std::string& bytes) {
  auto got = logins::DecodeOffer(bytes);
  if (!got) return;
  auto again = logins::DecodeOffer(logins::EncodeOffer(*got));
  Require(again && again->declined == got->declined, "a decoded record survives its own encoding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  pasted(text);
  callback(text);
  offer(text);
  (void)logins::VisibilityOfBody(text);
  return 0;
}
