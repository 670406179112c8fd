/*
 * Runs a browser OAuth authorization-code sign-in with PKCE, taking the redirect on a short-lived
 * HTTP server bound to 127.0.0.1. Obtain binds the port, builds the authorization URL around a
 * fresh verifier, starts the server on a second thread, opens the browser and then blocks. The
 * callback handler runs on the server's threads and hands its result to the waiting caller through
 * a slot, which keeps the first one. The code is not exchanged for a token here: the caller gets
 * it with the redirect URI and the verifier, both of which that exchange has to repeat.
 */
#include "sdk/githubflow/githubflow.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "base/base64.h"
#include "base/gotext.h"
#include "base/sha256.h"
#include "base/url.h"
#include "frame/sanitize.h"
#include "frame/urlopener.h"

namespace zolva::githubflow {

// Both are mutable globals read without a lock, so a replacement has to be in place before Obtain
// runs.
std::string authorizeEndpoint = "https://github.com/login/oauth/authorize";
std::function<Status(const std::string&)> openBrowser = urlopener::openConfiguredURL;

namespace {

// Holds either a code with an empty err, or an err with an empty code; Obtain looks at err first.
struct outcome {
  std::string code;
  Error err;
};

// Room for one outcome: the first callback wins, later ones are dropped.
class slot {
 public:
  void Offer(outcome o) {
    std::lock_guard<std::mutex> lock(mu_);
    if (value_) return;
    value_ = std::move(o);
    cv_.notify_all();
  }
  // The outcome, or none once `ctx` ends first.
  std::optional<outcome> Wait(const Context& ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    // The value is tested before the context, so an outcome that has already arrived wins over a
    // context that ended meanwhile.
    while (!value_) {
      if (ctx.Done()) return std::nullopt;
      // The context does not signal cv_, hence the short wait: its end is noticed within about 20
      // ms, while Offer wakes the waiter at once. The wait gives up the lock, which lets Offer in.
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<outcome> value_;
};

zolva::Result<std::string> randomVerifier() {
  // 32 bytes become 43 base64url characters without padding, the shortest verifier PKCE allows.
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
  // Escaping matters most for the redirect, whose "://" becomes "%3A%2F%2F"; left raw, a "&"
  // inside a value would start a new parameter.
  for (const auto& [k, v] : params) query += (query.empty() ? "" : "&") + QueryEscape(k) + "=" + QueryEscape(v);
  return authorizeEndpoint + "?" + query;
}

// Whoever reaches the port may guess at the state: the comparison takes
// the same time wherever the guess goes wrong.
bool sameState(const std::string& got, const std::string& want) {
  // The size test has to come first: CRYPTO_memcmp reads want.size() bytes from both buffers and
  // would run past the end of a shorter guess.
  return got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

std::string firstValue(const httplib::Request& req, const char* key) {
  return req.has_param(key) ? req.get_param_value(key, 0) : std::string();
}

void plainError(httplib::Response& res, const std::string& message) {
  res.status = 400;
  res.set_content(message + "\n", "text/plain; charset=utf-8");
}

// Only SO_REUSEADDR: with SO_REUSEPORT another process could share the port
// and take the callback.
void socketOptions(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

zolva::Result<Result> Obtain(const Context& ctx, const std::string& clientID, const std::string& state, int port,
                             std::ostream& out) {
  if (clientID.empty()) return NewError("githubflow: empty GitHub OAuth client id");
  // firstValue gives "" for a missing parameter, so with an empty state a callback carrying none
  // would compare equal.
  if (state.empty()) return NewError("githubflow: empty OAuth state");
  httplib::Server server;
  // Has to precede the bind, because httplib applies the options when it creates the socket.
  server.set_socket_options(socketOptions);
  server.set_read_timeout(10, 0);
  // One request per connection: a browser's idle keep-alive connection would otherwise delay the
  // join at the end.
  server.set_keep_alive_max_count(1);
  // Cleared so that a failed bind does not report a value left by some earlier call.
  errno = 0;
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::string why = errno ? std::strerror(errno) : "cannot bind";
    // Turns "Address already in use" into "address already in use", to read on within the message.
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return Errorf("githubflow: listen on loopback port {} (is it free / registered on the App?): listen tcp "
                  "127.0.0.1:{}: bind: {}",
                  port, port, why);
  }
  std::string redirect = fmt::format("http://127.0.0.1:{}/callback", port);
  ZOLVA_ASSIGN_OR_RETURN(std::string verifier, randomVerifier());
  // Only this hash goes into the URL. The verifier itself is returned to the caller, who proves
  // with it that the code was requested here.
  std::string challenge = base64::EncodeURL(Sha256(verifier), false);
  std::string authURL = authorizationURL(clientID, challenge, redirect, state);

  slot result;
  // The lambda refers to locals of Obtain (state, result), so the serving thread must be joined
  // before Obtain returns.
  server.Get("/callback", [&](const httplib::Request& req, httplib::Response& res) {
    std::string error = firstValue(req, "error");
    if (!error.empty()) {
      plainError(res, "Authorization was denied. You can close this window.");
      // Both come from whoever reached the port: never raw to a terminal.
      result.Offer({"", Errorf("github authorization error: {}: {}", style::SanitizeStripNewlines(error),
                               style::SanitizeStripNewlines(firstValue(req, "error_description")))});
      return;
    }
    if (!sameState(firstValue(req, "state"), state)) {
      plainError(res, "Authorization state mismatch. You can close this window.");
      result.Offer({"", NewError("oauth state mismatch")});
      return;
    }
    std::string code = firstValue(req, "code");
    if (code.empty()) {
      plainError(res, "Missing authorization code. You can close this window.");
      result.Offer({"", NewError("no authorization code in callback")});
      return;
    }
    res.status = 200;
    res.set_content("Authorization complete. You can close this window and return to the terminal.\n",
                    "text/plain; charset=utf-8");
    result.Offer({code, Error()});
  });
  // listen_after_bind blocks until the server is stopped, so it needs a thread of its own.
  std::thread serving([&server] { server.listen_after_bind(); });

  out << "Opening your browser to authorize with GitHub.\nIf it does not open, visit:\n  " << authURL << "\n";
  out.flush();
  (void)openBrowser(authURL);  // the printed URL serves when no browser opens

  std::optional<outcome> got = result.Wait(ctx);
  // Stopping lets the handler's response go out: the server's workers are
  // joined before listen returns.
  server.stop();
  serving.join();
  // Wait answers none only when the context ended first, so ctx.Err() is set and becomes the
  // cause.
  if (!got) return Wrapf(ctx.Err(), "githubflow: timed out waiting for GitHub authorization");
  if (got->err) return got->err;
  return Result{got->code, redirect, verifier};
}

}  // namespace zolva::githubflow
