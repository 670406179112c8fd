// The client step of linking a GitHub organization: GitHub's OAuth
// authorization-code flow with PKCE and a loopback redirect. It returns the
// code and what the platform needs to redeem it; it never sees a GitHub
// token.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"

namespace zolva::githubflow {

struct Result {
  std::string Code;
  std::string RedirectURI;  // presented again when the code is redeemed
  std::string Verifier;     // the PKCE code verifier
};

// GitHub's authorization endpoint, and how the browser is asked to open a
// URL (when empty, the configured opener); tests replace both. Neither is
// built at start.
extern std::string_view authorizeEndpoint;
extern std::function<Status(const std::string&)> openBrowser;

// Waits on 127.0.0.1:`port` for the browser's redirect until the context
// ends; the URL to visit is printed to `out` and opened in the browser.
zolva::Result<Result> Obtain(const Context& ctx, const std::string& clientID, const std::string& state, int port,
                             printable::Writer out);

}  // namespace zolva::githubflow
