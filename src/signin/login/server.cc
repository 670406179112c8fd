#include <charconv>

#include <fmt/format.h>

#include "base/sanitize.h"
#include "signin/login/internal.h"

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

server::server(Context ctx) : ctx_(std::move(ctx)) {}

Result<std::unique_ptr<server>> server::newServer(const Context& ctx) {
  std::unique_ptr<server> s(new server(ctx));
  // Only this machine may reach the callback: the port is bound on the
  // loopback address, never on every interface.
  Result<std::unique_ptr<frame::LoopbackServer>> http = frame::LoopbackServer::Listen();
  if (!http.ok()) return http.error();
  s->http_ = std::move(*http);
  int port = s->http_->Port();
  s->callbackURL_ = fmt::format("http://localhost:{}/callback?token=true&error=true", port);
  s->rootURL_ = fmt::format("http://localhost:{}/", port);
  server* self = s.get();
  s->http_->Serve([self](const frame::LoopbackRequest& req) { return self->ServeHTTP(req); });
  return s;
}

server::~server() { Close(); }

void server::Close() {
  if (http_) http_->Close();
}

frame::LoopbackResponse server::ServeHTTP(const frame::LoopbackRequest& req) {
  if (req.path == "/") {
    landed();
    return {200, "text/html; charset=utf-8", SuccessHTML(), ""};
  }
  // The callback address exactly as it was handed to the issuer: another
  // spelling of it ("/callback/", "/%63allback", "//callback") is no answer.
  if (req.rawPath == "/callback") {
    // Taken only while the sign-in waits for it: once a token came, or the
    // wait ended, a callback changes nothing and does not say it did.
    static const frame::LoopbackResponse notWaiting{409, "text/plain; charset=utf-8",
                                                    "No sign-in is waiting for this answer.\n", ""};
    std::string token = req.query.Get("token");
    if (!token.empty()) {
      if (!deliverToken(std::move(token), req.query.Get("refresh_token"))) return notWaiting;
      return {308, "", "", rootURL_};
    }
    std::string errText = req.query.Get("error");
    int statusCode = statusCodeOf(req.query.Get("status_code"));
    if (statusCode == 404) {
      if (!fail(AccountNotFound())) return notWaiting;
      return {200, "text/plain; charset=utf-8", "Account not found, registration required", ""};
    }
    // The issuer's words end up on the terminal: cleaned of controls.
    if (!fail(NewLoginError("error returned from server", zolva::NewError(style::SanitizeStripNewlines(errText)))))
      return notWaiting;
    // Plain text: the issuer's words are shown, never interpreted as a page.
    return {200, "text/plain", fmt::format("{} {}", statusCode, errText), ""};
  }
  return {404, "text/plain; charset=utf-8", "404 page not found\n", ""};
}

// Only the first good callback counts; later ones change nothing.
bool server::deliverToken(std::string token, std::string refresh) {
  std::lock_guard<std::mutex> lock(ch_->mu);
  if (ch_->hasToken || ch_->closed || ch_->over) return false;
  ch_->refreshToken = std::move(refresh);
  ch_->token = std::move(token);
  ch_->hasToken = true;
  ch_->changed.notify_all();
  return true;
}

bool server::fail(zolva::Error err) {
  std::lock_guard<std::mutex> lock(ch_->mu);
  if (ch_->hasToken || ch_->closed || ch_->over) return false;
  ch_->err = std::move(err);
  ch_->closed = true;
  ch_->changed.notify_all();
  return true;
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
  // From here on the sign-in waits no more: no callback is taken.
  c.over = true;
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
