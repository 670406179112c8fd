// The token claim readers take tokens from the cache and the issuer: any
// bytes read or fail cleanly, and an expiry, however far, stays an instant
// the clock can subtract from without overflowing. A token the form check
// lets through always makes a bearer header gRPC takes, and checks again
// as itself; a token the sign-in keeps for an audience names it and is
// alive.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/header_value.h"
#include "fuzz_check.h"
#include "primitives/auth/claims.h"
#include "primitives/auth/token_form.h"

namespace {

using zolva::fuzz::Require;

void checkExpiry(const zolva::Result<std::chrono::system_clock::time_point>& expiry) {
  if (!expiry.ok()) return;
  // The token cache's remaining life: only a later expiry is subtracted from.
  auto now = std::chrono::system_clock::now();
  if (*expiry > now) Require((*expiry - now).count() > 0, "a later expiry lies ahead");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view token(reinterpret_cast<const char*>(data), size);
  checkExpiry(zolva::auth::ExtractExpiry(token));
  checkExpiry(zolva::auth::ExtractRefreshExpiry(token));
  (void)zolva::auth::ExtractAudiences(token);
  (void)zolva::auth::ExtractActor(token);
  (void)zolva::auth::ExtractEmail(token);
  (void)zolva::auth::ExtractIssuerAndSubject(token);
  if (auto form = zolva::auth::TokenForm(token); form.ok()) {
    Require(zolva::CheckedHeaderValue::Bearer(*form).ok(), "a token of good form makes a header");
    auto again = zolva::auth::TokenForm(*form);
    Require(again.ok() && *again == *form, "a token of good form keeps it");
  }
  // The keep-or-refuse verdict on a sign-in's token: a token it keeps reads
  // as naming the audience and as still alive.
  const auto now = std::chrono::system_clock::now();
  if (zolva::auth::CheckTokenFor(token, "https://aud.test", now).ok()) {
    auto audiences = zolva::auth::ExtractAudiences(token);
    Require(audiences.ok() && std::find(audiences->begin(), audiences->end(), "https://aud.test") != audiences->end(),
            "a kept token names the audience");
    auto expiry = zolva::auth::ExtractExpiry(token);
    Require(expiry.ok() && *expiry > now, "a kept token is alive");
  }
  return 0;
}
