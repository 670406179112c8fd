// The issuer's web side for sign-in tests, on 127.0.0.1 and a free port:
// "/oauth" sends the browser back to the sign-in's callback address with a
// token (and a refresh token when one was asked for) or with an error, and
// "/orgcheck" answers whether an organization may sign in; the token
// service's HTTP/1.1 form "/sts/exchange_refresh_token" mints access tokens
// from a refresh token, and "/sts/exchange" answers as a test scripts it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zolva::fake {

struct OAuthRequest {
  std::multimap<std::string, std::string> params;  // decoded query
  std::string raw_query;
  std::string Param(const std::string& key) const;  // the first value, or ""
};

class IssuerHTTP {
 public:
  IssuerHTTP();
  ~IssuerHTTP();
  IssuerHTTP(const IssuerHTTP&) = delete;
  IssuerHTTP& operator=(const IssuerHTTP&) = delete;

  // Empty on failure.
  std::string Start();
  std::string url() const;

  // What "/oauth" answers: a token, or (when `error` is set) an error.
  void SetTokens(std::string token, std::string refresh);
  void SetError(std::string error, int statusCode);
  // The "/orgcheck" answer body for an organization; others get "false".
  void SetOrgCheck(const std::string& org, std::string body);

  // What "/sts/exchange_refresh_token" mints; the Authorization header of
  // every such request is recorded. Once "/oauth" has a refresh token to
  // give, only that one is accepted as the bearer.
  void SetMintedToken(std::string token);
  // Every later refresh exchange is refused as with a revoked session.
  void RefuseRefreshExchanges();
  std::vector<std::string> RefreshExchanges() const;

  // What "/sts/exchange" answers every exchange with: the status and the
  // body as given. Unset, it answers 404.
  void SetExchangeAnswer(int status, std::string body);
  // The form of every "/sts/exchange" request, as posted.
  std::vector<std::string> Exchanges() const;

  std::vector<OAuthRequest> OAuthRequests() const;
  std::vector<std::string> OrgChecks() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// What a browser does with an address: GET it, following redirects (at
// most 10), with "localhost" dialled as 127.0.0.1. Returns the final body,
// or "" with `error` set.
struct BrowserVisit {
  std::vector<std::string> addresses;  // every address fetched, in order
  int status = 0;
  std::string body;
  std::string content_type;
  std::string error;
};
BrowserVisit FollowLikeBrowser(const std::string& address);

}  // namespace zolva::fake
