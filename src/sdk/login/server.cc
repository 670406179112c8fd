#include <charconv>
#include <chrono>

#include <fmt/format.h>
#include <httplib.h>

#include "frame/sanitize.h"
#include "sdk/login/internal.h"

namespace zolva::login {

namespace {

// Go's strconv.Atoi on the first value; 0 when absent or not a number.
int statusCodeOf(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return value;
}

}  // namespace

server::server(Context ctx) : ctx_(std::move(ctx)), http_(std::make_unique<httplib::Server>()) {}

Result<std::unique_ptr<server>> server::newServer(const Context& ctx) {
  std::unique_ptr<server> s(new server(ctx));
  // Only this machine may reach the callback: the port is bound on the
  // loopback address, never on every interface.
  int port = s->http_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return zolva::NewError("listen tcp 127.0.0.1:0: unable to bind a loopback port");
  s->callbackURL_ = fmt::format("http://localhost:{}/callback?token=true&error=true", port);
  s->rootURL_ = fmt::format("http://localhost:{}/", port);
  // One request per connection: a browser's idle keep-alive connection
  // would otherwise hold the server's shutdown (and the sign-in) open.
  s->http_->set_keep_alive_max_count(1);
  s->http_->set_keep_alive_timeout(1);
  server* self = s.get();
  s->http_->set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    self->ServeHTTP(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  s->serving_ = std::thread([self] {
    self->http_->listen_after_bind();
    std::lock_guard<std::mutex> lock(self->ch_->mu);
    self->ch_->stopped = true;
  });
  return s;
}

server::~server() { Close(); }

void server::Close() {
  if (!serving_.joinable()) return;
  // stop() is a no-op until the serving task has started listening.
  while (!http_->is_running()) {
    {
      std::lock_guard<std::mutex> lock(ch_->mu);
      if (ch_->stopped) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  http_->stop();
  serving_.join();
}

void server::ServeHTTP(const httplib::Request& req, httplib::Response& res) {
  if (req.path == "/") {
    res.set_content(SuccessHTML(), "text/html; charset=utf-8");
    landed();
    return;
  }
  if (req.path == "/callback") {
    std::string token = req.get_param_value("token");
    if (!token.empty()) {
      deliverToken(std::move(token), req.get_param_value("refresh_token"));
      res.set_redirect(rootURL_, 308);
      return;
    }
    std::string errText = req.get_param_value("error");
    int statusCode = statusCodeOf(req.get_param_value("status_code"));
    if (statusCode == 404) {
      res.set_content("Account not found, registration required", "text/plain; charset=utf-8");
      fail(AccountNotFound());
    } else {
      // Plain text: the issuer's words are shown, never interpreted as a page.
      res.set_content(fmt::format("{} {}", statusCode, errText), "text/plain");
      // The issuer's words end up on the terminal: cleaned of controls.
      fail(NewLoginError("error returned from server", zolva::NewError(style::SanitizeStripNewlines(errText))));
    }
    return;
  }
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

// Only the first good callback counts; later ones change nothing.
void server::deliverToken(std::string token, std::string refresh) {
  std::lock_guard<std::mutex> lock(ch_->mu);
  if (ch_->hasToken || ch_->closed) return;
  ch_->refreshToken = std::move(refresh);
  ch_->token = std::move(token);
  ch_->hasToken = true;
  ch_->changed.notify_all();
}

void server::fail(zolva::Error err) {
  std::lock_guard<std::mutex> lock(ch_->mu);
  if (ch_->closed) return;
  if (!ch_->hasToken) ch_->err = std::move(err);
  ch_->closed = true;
  ch_->changed.notify_all();
}

// The browser reached the success page after the callback. A fetch of the
// page before any callback (another program on this machine, a browser's
// preconnect) is not the issuer's answer and leaves the sign-in waiting.
void server::landed() {
  std::lock_guard<std::mutex> lock(ch_->mu);
  if (!ch_->hasToken) return;
  ch_->closed = true;
  ch_->changed.notify_all();
}

std::string server::RefreshToken() const {
  std::lock_guard<std::mutex> lock(ch_->mu);
  return ch_->refreshToken;
}

Result<std::string> server::Token() {
  // Registered before the lock is taken: it runs at once when the context
  // is already done.
  CancelFunc unhook = ctx_.OnDone([ch = ch_] {
    std::lock_guard<std::mutex> lock(ch->mu);
    ch->changed.notify_all();
  });
  channel& c = *ch_;
  std::unique_lock<std::mutex> lock(c.mu);
  c.changed.wait(lock, [&] { return c.hasToken || c.closed || ctx_.Done(); });
  if (c.hasToken) {
    // The browser follows the redirect to the success page; that fetch (or
    // the end of the context) completes the sign-in.
    c.changed.wait(lock, [&] { return c.closed || ctx_.Done(); });
    std::string token = c.token;
    lock.unlock();
    unhook();
    return token;
  }
  zolva::Error result = c.closed ? c.err : ctx_.Err();
  lock.unlock();
  unhook();
  if (result) return result;
  return std::string();
}

}  // namespace zolva::login
