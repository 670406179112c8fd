#include "signin/githubflow/githubflow.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <optional>

#include "base/base64.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "base/sha256.h"
#include "base/url.h"
#include "frame/loopback_server.h"
#include "frame/urlopener.h"

namespace zolva::githubflow {

std::string_view authorizeEndpoint = "https://github.com/login/oauth/authorize";
std::function<Status(const std::string&)> openBrowser;

namespace {

struct outcome {
  std::string code;
  Error err;
};

zolva::Result<std::string> randomVerifier() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return NewError("githubflow: no secure random bytes for the PKCE verifier");
  return base64::EncodeURL(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes), false);
}

std::string authorizationURL(const std::string& clientID, const std::string& challenge, const std::string& redirect,
                             const std::string& state) {
  // In sorted order, as GitHub's own clients send them.
  std::vector<std::pair<std::string, std::string>> params{{"allow_signup", "false"},
                                                          {"client_id", clientID},
                                                          {"code_challenge", challenge},
                                                          {"code_challenge_method", "S256"},
                                                          {"prompt", "select_account"},
                                                          {"redirect_uri", redirect},
                                                          {"response_type", "code"},
                                                          {"state", state}};
  std::string query;
  for (const auto& [k, v] : params) query += (query.empty() ? "" : "&") + QueryEscape(k) + "=" + QueryEscape(v);
  return std::string(authorizeEndpoint) + "?" + query;
}

// Whoever reaches the port may guess at the state: the comparison takes
// the same time wherever the guess goes wrong.
bool sameState(const std::string& got, const std::string& want) {
  return got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

frame::LoopbackResponse plainPage(int status, const std::string& message) {
  return {status, "text/plain; charset=utf-8", message + "\n", "", status != 200};
}

// One request on the callback. A request without the state of this login
// is someone else's (any process here can reach the port): it gets its page
// and the login goes on waiting.
frame::LoopbackResponse answerCallback(const frame::LoopbackRequest& req, const std::string& state,
                                       frame::FirstOutcome<outcome>& result) {
  if (req.path != "/callback") return plainPage(404, "404 page not found");
  if (!sameState(req.query.Get("state"), state))
    return plainPage(400, "Authorization state mismatch. You can close this window.");
  std::string error = req.query.Get("error");
  if (!error.empty()) {
    // Both come from the browser's redirect: never raw to a terminal.
    result.Offer({"", Errorf("github authorization error: {}: {}", style::SanitizeStripNewlines(error),
                             style::SanitizeStripNewlines(req.query.Get("error_description")))});
    return plainPage(400, "Authorization was denied. You can close this window.");
  }
  std::string code = req.query.Get("code");
  if (code.empty()) {
    result.Offer({"", NewError("no authorization code in callback")});
    return plainPage(400, "Missing authorization code. You can close this window.");
  }
  result.Offer({code, Error()});
  return plainPage(200, "Authorization complete. You can close this window and return to the terminal.");
}

}  // namespace

zolva::Result<Result> Obtain(const Context& ctx, const std::string& clientID, const std::string& state, int port,
                             printable::Writer out) {
  if (clientID.empty()) return NewError("githubflow: empty GitHub OAuth client id");
  if (state.empty()) return NewError("githubflow: empty OAuth state");
  frame::FirstOutcome<outcome> result;  // outlives the server's task
  auto server = frame::LoopbackServer::Listen(port);
  if (!server.ok())
    return Wrapf(server.error(), "githubflow: listen on loopback port {} (is it free / registered on the App?)", port);
  std::string redirect = fmt::format("http://127.0.0.1:{}/callback", (*server)->Port());
  ZOLVA_ASSIGN_OR_RETURN(std::string verifier, randomVerifier());
  std::string challenge = base64::EncodeURL(Sha256(verifier), false);
  std::string authURL = authorizationURL(clientID, challenge, redirect, state);

  (*server)->Serve([&](const frame::LoopbackRequest& req) { return answerCallback(req, state, result); });

  out << "Opening your browser to authorize with GitHub.\nIf it does not open, visit:\n  " << authURL << "\n";
  out.flush();
  // The printed URL serves when no browser opens.
  (void)(openBrowser ? openBrowser(authURL) : urlopener::openConfiguredURL(authURL));

  std::optional<outcome> got = result.Wait(ctx);
  // The handler's answer is written before the server looks at its stop.
  (*server)->Close();
  if (!got) return Wrapf(ctx.Err(), "githubflow: timed out waiting for GitHub authorization");
  if (got->err) return got->err;
  return Result{got->code, redirect, verifier};
}

}  // namespace zolva::githubflow
