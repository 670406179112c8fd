// The pieces of the browser sign-in below Login: option resolution and
// validation, the organization check and the loopback callback server.
// Used by login.cc and by the tests.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "frame/loopback_server.h"
#include "signin/login/login.h"

namespace zolva::login {

// The defaults, the options in order, then valid. Its error is returned
// unchanged (callers wrap it).
Result<config> newConfigFromOptions(const Context& ctx, const std::vector<Option>& options);

// The rules a resolved configuration must meet; an organization name is
// checked with the issuer.
Status valid(const Context& ctx, const config& c);

// Whether the organization may sign in through its own identity provider:
// GET <issuer>/orgcheck?name=<org>, whose body is one JSON boolean.
Result<bool> orgCheck(const Context& ctx, const std::string& orgName, const std::string& issuer);

// The loopback callback server of one sign-in, bound to 127.0.0.1 on a port
// the system picks. The browser lands on /callback with the token, is sent
// on to / (the success page), and that second request ends the wait.
class server {
 public:
  static Result<std::unique_ptr<server>> newServer(const Context& ctx);
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // "http://localhost:P/callback?token=true&error=true"
  const std::string& URL() const { return callbackURL_; }
  // Waits for the callback; see login.cc for the order of events.
  Result<std::string> Token();
  std::string RefreshToken() const;
  void Close();

  // One request, whatever its method: "/", "/callback", else 404.
  frame::LoopbackResponse ServeHTTP(const frame::LoopbackRequest& req);

 private:
  explicit server(Context ctx);
  // Whether the answer was taken (the sign-in still waited for one).
  bool deliverToken(std::string token, std::string refresh);
  bool fail(zolva::Error err);
  void landed();

  Context ctx_;
  std::string callbackURL_;
  std::string rootURL_;
  std::unique_ptr<frame::LoopbackServer> http_;

  // The token channel: room for one token, closed at most once. Shared with
  // the context's done callback, which may still run while Token returns.
  struct channel {
    std::mutex mu;
    std::condition_variable changed;
    bool hasToken = false;
    bool closed = false;
    bool over = false;  // the wait ended; nothing more is taken
    std::string token;
    std::string refreshToken;
    zolva::Error err;
  };
  std::shared_ptr<channel> ch_ = std::make_shared<channel>();
};

// The query of the issuer's "/oauth" page for a sign-in (keys ascending).
std::string loginQuery(const config& c, const std::string& callbackURL);
std::string headlessQuery(const config& c);

}  // namespace zolva::login
