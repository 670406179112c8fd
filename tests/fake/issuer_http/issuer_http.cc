/*
 * Plays the issuer's web endpoints from scripted state, and also provides a small
 * redirect-following client to walk through a sign-in. Start() installs four handlers on an
 * httplib server and runs it on its own thread; each handler locks State::mu, records what it was
 * sent and builds its answer from the current settings. Tests change those settings through the
 * setters and read copies of the records through the getters, under the same mutex.
 * FollowLikeBrowser shares none of this state: it works on addresses alone, so it can go from
 * "/oauth" on to whatever callback the redirect names.
 */
#include "fake/issuer_http/issuer_http.h"

#include <thread>

#include <httplib.h>

namespace zolva::fake {

std::string OAuthRequest::Param(const std::string& key) const {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

struct IssuerHTTP::State {
  httplib::Server server;
  std::thread serving;
  int port = 0;
  mutable std::mutex mu;
  std::string token = "access-token";
  std::string refresh = "refresh-token";
  std::string error;
  int statusCode = 0;
  std::map<std::string, std::string> orgChecks;
  std::vector<OAuthRequest> oauth;
  std::vector<std::string> orgNames;
  std::string minted = "minted-access-token";
  std::vector<std::string> refreshExchanges;
  bool refuseRefresh = false;
  int exchangeStatus = 404;
  std::string exchangeBody;
  std::vector<std::string> exchanges;
};

namespace {

// The callback address without its query ("?token=true&error=true" only
// tells the issuer what the client understands).
std::string withoutQuery(const std::string& address) {
  auto q = address.find('?');
  return q == std::string::npos ? address : address.substr(0, q);
}

std::string query(const httplib::Params& params) { return httplib::detail::params_to_query_str(params); }

}  // namespace

IssuerHTTP::IssuerHTTP() : state_(std::make_shared<State>()) {}

IssuerHTTP::~IssuerHTTP() {
  if (state_->serving.joinable()) {
    while (!state_->server.is_running()) std::this_thread::yield();
    // Stopping only after the server reports that it runs keeps the request from being lost, which
    // would leave join() waiting.
    state_->server.stop();
    state_->serving.join();
  }
}

std::string IssuerHTTP::Start() {
  State* s = state_.get();
  s->server.Get("/oauth", [s](const httplib::Request& req, httplib::Response& res) {
    OAuthRequest seen;
    // Params is a multimap, so a repeated key keeps all its values, while Param() returns the
    // first.
    for (const auto& [k, v] : req.params) seen.params.emplace(k, v);
    auto q = req.target.find('?');
    seen.raw_query = q == std::string::npos ? "" : req.target.substr(q + 1);
    std::lock_guard<std::mutex> lock(s->mu);
    s->oauth.push_back(seen);
    std::string callback = withoutQuery(seen.Param("redirect"));
    httplib::Params back;
    // A set error wins over the tokens, which stay stored. With error "denied" and code 403 the
    // callback gets error=denied and status_code=403, and no token.
    if (!s->error.empty()) {
      back.emplace("error", s->error);
      back.emplace("status_code", std::to_string(s->statusCode));
    } else {
      back.emplace("token", s->token);
      if (seen.Param("create_refresh_token") == "true") back.emplace("refresh_token", s->refresh);
    }
    res.set_redirect(callback + "?" + query(back), 302);
  });
  s->server.Get("/orgcheck", [s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(s->mu);
    std::string name = req.get_param_value("name");
    // Recorded before the lookup, so unknown organizations, and a request with no name as "", show
    // up in OrgChecks().
    s->orgNames.push_back(name);
    auto it = s->orgChecks.find(name);
    res.set_content(it == s->orgChecks.end() ? "false" : it->second, "application/json");
  });
  s->server.Post("/sts/exchange_refresh_token", [s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(s->mu);
    std::string bearer = req.get_header_value("Authorization");
    s->refreshExchanges.push_back(bearer);
    // As the service does: no exchange without a refresh token as bearer.
    if (bearer.rfind("Bearer ", 0) != 0 || bearer.size() == 7) {
      // "Bearer " is 7 characters long, so a header of exactly that size carries no token.
      res.status = 401;
      res.set_content(R"({"code":16,"message":"missing bearer"})", "application/json");
      return;
    }
    // With the default refresh token only "Bearer refresh-token" passes. An empty refresh token
    // switches the comparison off, and any non-empty bearer is then accepted unless exchanges are
    // refused altogether.
    if (s->refuseRefresh || (!s->refresh.empty() && bearer != "Bearer " + s->refresh)) {
      res.status = 401;
      res.set_content(R"({"code":16,"message":"refresh token is not valid"})", "application/json");
      return;
    }
    // The token pair in the protobuf JSON mapping; no new refresh token.
    res.set_content(R"({"token":{"token":")" + s->minted + R"("}})", "application/json");
  });
  s->server.Post("/sts/exchange", [s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(s->mu);
    // The raw body is kept without parsing, and the scripted answer does not depend on it.
    s->exchanges.push_back(req.body);
    res.status = s->exchangeStatus;
    res.set_content(s->exchangeBody, "application/json");
  });
  s->port = s->server.bind_to_any_port("127.0.0.1");
  // On failure no thread is started, so the destructor finds nothing to join.
  if (s->port <= 0) return "";
  s->serving = std::thread([s] { s->server.listen_after_bind(); });
  return url();
}

std::string IssuerHTTP::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

// Clearing the error brings "/oauth" back to the token answer after an earlier SetError.
void IssuerHTTP::SetTokens(std::string token, std::string refresh) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->token = std::move(token);
  state_->refresh = std::move(refresh);
  state_->error.clear();
}

void IssuerHTTP::SetMintedToken(std::string token) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->minted = std::move(token);
}

// One-way: no method sets the flag back, so a test that needs exchanges again needs a new
// IssuerHTTP.
void IssuerHTTP::RefuseRefreshExchanges() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->refuseRefresh = true;
}

std::vector<std::string> IssuerHTTP::RefreshExchanges() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->refreshExchanges;
}

void IssuerHTTP::SetExchangeAnswer(int status, std::string body) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->exchangeStatus = status;
  state_->exchangeBody = std::move(body);
}

std::vector<std::string> IssuerHTTP::Exchanges() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->exchanges;
}

void IssuerHTTP::SetError(std::string error, int statusCode) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->error = std::move(error);
  state_->statusCode = statusCode;
}

void IssuerHTTP::SetOrgCheck(const std::string& org, std::string body) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->orgChecks[org] = std::move(body);
}

std::vector<OAuthRequest> IssuerHTTP::OAuthRequests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->oauth;
}

std::vector<std::string> IssuerHTTP::OrgChecks() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->orgNames;
}

namespace {

struct Address {
  std::string origin;  // "http://127.0.0.1:P"
  std::string target;  // "/path?query"
};

bool splitAddress(const std::string& address, Address& out) {
  const std::string scheme = "http://";
  if (address.rfind(scheme, 0) != 0) return false;
  // The search starts behind the scheme, so its own two slashes are not taken for the start of the
  // path.
  auto slash = address.find('/', scheme.size());
  std::string host = address.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
  // The colon is part of the test, so only the exact host name with a port is rewritten. The
  // substr keeps ":8080", as it cuts off just the name.
  if (host.rfind("localhost:", 0) == 0) host = "127.0.0.1" + host.substr(std::string("localhost").size());
  out.origin = scheme + host;
  out.target = slash == std::string::npos ? "/" : address.substr(slash);
  return true;
}

}  // namespace

BrowserVisit FollowLikeBrowser(const std::string& address) {
  BrowserVisit visit;
  std::string next = address;
  // Hop 0 is the first address, so up to 11 requests are sent and 10 redirects followed. If the
  // eleventh answer redirects as well, the loop ends with the error below.
  for (int hop = 0; hop <= 10; ++hop) {
    Address a;
    if (!splitAddress(next, a)) {
      visit.error = "not an http address: " + next;
      return visit;
    }
    // Added before the request is sent, so an address that fails to answer is still in the list.
    visit.addresses.push_back(next);
    httplib::Client client(a.origin);
    auto res = client.Get(a.target.c_str());
    // Empty only when no response came at all; a 404 or 500 is a response and ends the visit
    // normally, without an error.
    if (!res) {
      visit.error = "request failed: " + httplib::to_string(res.error());
      return visit;
    }
    visit.status = res->status;
    // The client does not follow redirects by default, which lets this loop see each hop. A 3xx
    // without a Location counts as the final page.
    if (res->status >= 300 && res->status < 400 && res->has_header("Location")) {
      next = res->get_header_value("Location");
      continue;
    }
    visit.body = res->body;
    visit.content_type = res->get_header_value("Content-Type");
    return visit;
  }
  visit.error = "too many redirects";
  return visit;
}

}  // namespace zolva::fake
