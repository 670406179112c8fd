// The common option set and the gRPC exchanger.
#include "signin/sts/sts.h"

#include <atomic>
#include <cstdio>
#include <random>

#include <google/protobuf/util/time_util.h>

#include "base/printable.h"
#include "base/warnings.h"
#include "base/gotext.h"
#include "base/idle_deadline.h"
#include "base/rpc_status.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "frame/logger.h"
#include "platform/call.h"
#include "primitives/auth/claims.h"
#include "platform/connection/identity.h"
#include "platform/oidc_clients.h"
#include "signin/tokens/received_token.h"
#include "signin/sts/sts_internal.h"

namespace zolva::sts {

namespace pb = ::zolvane::platform::oidc;

namespace internal {

// Works on a copy, so the exchanger's stored options stay unchanged between calls. Options run in
// order and the later one wins; an empty function is skipped because calling it would throw.
Options Apply(const Options& base, const std::vector<ExchangerOption>& options) {
  Options o = base;
  for (const auto& apply : options) {
    if (apply) apply(o);
  }
  return o;
}

// The bounds are nanoseconds: 100,000,000 to 199,999,999 gives a wait from 100 ms to just under
// 200 ms. The random spread keeps clients that failed together from retrying together. Each thread
// has its own generator, so no lock is needed.
std::chrono::nanoseconds AttemptWait() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<int64_t> ms(100'000'000, 199'999'999);
  return std::chrono::nanoseconds(ms(rng));
}

// The shared last step of both exchangers. If either token is rejected the whole answer becomes an
// error, so a caller never receives half a pair; the expiry passes through untouched.
Result<TokenPair> CheckedAnswer(TokenPair answer) {
  constexpr char kSource[] = "the token service answered";
  ZOLVA_ASSIGN_OR_RETURN(answer.AccessToken, zolva::tokens::ReceivedToken(answer.AccessToken, kSource));
  ZOLVA_ASSIGN_OR_RETURN(answer.RefreshToken, zolva::tokens::ReceivedToken(answer.RefreshToken, kSource));
  return answer;
}

// kOK stands for "no RPC status found". The retry rules do not list it, so such an error is final.
int CodeOf(const Error& err) {
  std::optional<RpcStatus> s = FindRpcStatus(err);
  return s ? s->code : rpccode::kOK;
}

void WarnIfRefreshTokenUnencrypted(const Context& ctx, std::string_view issuer) {
  Result<URL> u = ParseURL(issuer);
  // Stays silent for an issuer that does not parse, for schemes other than http, and for loopback
  // hosts, where the traffic does not leave the machine.
  if (!u.ok() || u->scheme != "http" || IsLoopbackHost(u->Hostname())) return;
  static std::atomic<bool> warned{false};
  // The atomic exchange lets exactly one caller through, even when threads race. The flag is
  // shared by the whole process, so a second plain-http issuer gives no further warning.
  if (warned.exchange(true)) return;
  // Straight to standard error: the log threshold hides warnings by default,
  // and this one concerns a secret.
  printable::Stderr()
      .Printf("Warning: the issuer {} is reached over plain http; the refresh token travels unencrypted.\n", issuer)
      .flush();
  logging::DebugContext(ctx, "refresh token sent over plain http", "issuer", std::string(issuer));
}

}  // namespace internal

// WaitFor returning true means the context ended before the time was up; the full wait gives OK.
Status SleepContext(const Context& ctx, std::chrono::nanoseconds d) {
  if (ctx.WaitFor(std::chrono::duration_cast<Clock::duration>(d))) return ctx.Err();
  return OkStatus();
}

// As in the other option builders, the value is copied out of the closure and not moved, because
// one option may be applied to many calls.
ExchangerOption WithUserAgent(std::string userAgent) {
  return [v = std::move(userAgent)](Options& o) { o.userAgent = v; };
}

ExchangerOption WithScope(std::vector<std::string> scopes) {
  return [v = std::move(scopes)](Options& o) {
    o.scope = v;
    // An empty list clears `scope` but leaves an earlier first scope standing: after scopes {a},
    // applying {} gives no scopes and a first scope of a.
    if (!v.empty()) o.firstScope = v.front();
  };
}

ExchangerOption WithCapabilities(std::vector<std::string> capabilities) {
  return [v = std::move(capabilities)](Options& o) { o.capabilities = v; };
}

ExchangerOption WithIdentity(std::string identity) {
  return [v = std::move(identity)](Options& o) { o.identity = v; };
}

ExchangerOption WithIdentityProvider(std::string identityProvider) {
  return [v = std::move(identityProvider)](Options& o) { o.identityProvider = v; };
}

// For issuer "I/", "I/delegation/x" matches, while "I/delegation/" has no rest and
// "I/delegation/x,y" holds a comma, the character that separates audiences in a list. Only one
// slash is dropped, so "I//" looks for "I//delegation/".
bool IsDelegationAudience(std::string_view issuer, std::string_view audience) {
  if (!issuer.empty() && issuer.back() == '/') issuer.remove_suffix(1);
  std::string prefix = std::string(issuer) + "/delegation/";
  if (audience.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = audience.substr(prefix.size());
  return !rest.empty() && rest.find(',') == std::string_view::npos;
}

namespace {

using internal::CodeOf;

// Goes through microseconds, so finer digits of the expiry are dropped. A missing expiry gives the
// zero instant, not a time in the past to be compared against.
std::chrono::system_clock::time_point instantOf(const pb::RawToken& raw) {
  if (!raw.has_expiry()) return {};
  int64_t micros = google::protobuf::util::TimeUtil::TimestampToMicroseconds(raw.expiry());
  return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

pb::ExchangeRequest exchangeRequest(const Options& o) {
  pb::ExchangeRequest r;
  for (const auto& a : o.audiences) r.add_aud(a);
  // The older single field is still filled beside the list: scopes a and b give scope a and scopes
  // a, b.
  ZOLVA_DEPRECATED_FIELD(r.set_scope(o.firstScope);)
  for (const auto& s : o.scope) r.add_scopes(s);
  r.set_identity(o.identity);
  for (const auto& c : o.capabilities) r.add_cap(c);
  r.set_identity_provider(o.identityProvider);
  r.set_delegated(o.delegated);
  r.set_task(o.task);
  return r;
}

// Carries fewer options than exchangeRequest: identity, identity provider, delegation and task
// have no effect on a refresh.
pb::ExchangeRefreshTokenRequest refreshRequest(const Options& o) {
  pb::ExchangeRefreshTokenRequest r;
  for (const auto& a : o.audiences) r.add_aud(a);
  ZOLVA_DEPRECATED_FIELD(r.set_scope(o.firstScope);)
  for (const auto& s : o.scope) r.add_scopes(s);
  for (const auto& c : o.capabilities) r.add_cap(c);
  return r;
}

// What one attempt ended with: a response, or the failure and whether it
// came from opening the clients.
template <class Resp>
struct Attempt {
  Result<Resp> response;
  // Changes only the wording of Refresh's log line, not whether it retries.
  bool opening = false;
};

// Dials the issuer with the token as bearer and makes one call, carrying
// the client's identity as the connection's call wrapper does (one request
// id for every attempt of an exchange).
template <class Resp, class Req, class Method>
Attempt<Resp> callOnce(const Context& ctx, const Options& o, const std::string& token, const Req& request,
                       Method method, const std::string& requestID) {
  namespace oidc = platform::oidc;
  // Clients are opened anew for each attempt, so a retry does not depend on the connection that
  // just failed. The token is bound to them here, which is why it is not part of the request
  // message.
  auto clients = oidc::NewClients(ctx, o.issuer, "Bearer " + token, {oidc::WithUserAgent(o.userAgent)});
  if (!clients.ok()) return {clients.error(), true};
  auto& stub = (*clients)->STS();
  Result<Resp> response =
      platform::CallUnary<Resp>(ctx, request, [&](grpc::ClientContext* call, const Req& q, Resp* out) {
        call->AddMetadata("zvclientid", platform::connection::ClientID());
        call->AddMetadata("zvrequestid", requestID);
        return (stub.*method)(call, q, out);
      });
  (void)(*clients)->Close();
  return {std::move(response), false};
}

// Each operation builds its request once and repeats it unchanged through callOnce. Nothing is
// written to the members after construction, so concurrent calls do not affect each other.
class GrpcExchanger final : public Exchanger {
 public:
  GrpcExchanger(Options opts, Backoff backoff) : opts_(std::move(opts)), backoff_(std::move(backoff)) {}

  Result<TokenPair> Exchange(const Context& ctx, const std::string& token,
                             const std::vector<ExchangerOption>& options) const override {
    Options o = internal::Apply(opts_, options);
    pb::ExchangeRequest request = exchangeRequest(o);
    // Made outside the loop so that all attempts of this exchange carry the same id.
    const std::string requestID = platform::connection::NewUUID();
    Error last;
    for (int attempt = 1; attempt <= internal::kMaxAttempts; ++attempt) {
      // Waiting at the top of the loop means no delay before the first attempt and none after the
      // last. If the context ends during the wait, that error is returned in place of the
      // attempt's.
      if (attempt > 1) {
        if (Status w = wait(ctx); !w.ok()) return w.error();
      }
      auto got = callOnce<pb::RawToken>(ctx, o, token, request,
                                        &pb::SecurityTokenService::StubInterface::Exchange, requestID);
      if (got.response.ok()) {
        const pb::RawToken& raw = *got.response;
        return internal::CheckedAnswer(TokenPair{raw.token(), raw.refresh_token(), instantOf(raw)});
      }
      last = got.response.error();
      // A token service that never answered would be waited for as long
      // again; a proxy that refused the way to it refuses as surely.
      if (CodeOf(last) != rpccode::kUnavailable || netidle::IsFinal(last)) return last;
    }
    // Reached when each attempt ended as unavailable; the last failure is the one reported.
    return last;
  }

  Result<TokenPair> Refresh(const Context& ctx, const std::string& refreshToken,
                            const std::vector<ExchangerOption>& options) const override {
    Options o = internal::Apply(opts_, options);
    internal::WarnIfRefreshTokenUnencrypted(ctx, o.issuer);
    pb::ExchangeRefreshTokenRequest request = refreshRequest(o);
    const std::string requestID = platform::connection::NewUUID();
    Error last;
    for (int attempt = 1; attempt <= internal::kMaxAttempts; ++attempt) {
      auto got = callOnce<pb::TokenPair>(ctx, o, refreshToken, request,
                                         &pb::SecurityTokenService::StubInterface::ExchangeRefreshToken,
                                         requestID);
      if (got.response.ok()) {
        const pb::TokenPair& pair = *got.response;
        return internal::CheckedAnswer(TokenPair{pair.token().token(), pair.refresh_token().token(), {}});
      }
      last = got.response.error();
      int code = CodeOf(last);
      // A deadline or internal failure is repeated here, though Exchange gives up on both. An
      // error that IsFinal marks is not repeated, whatever its code.
      bool retryable = (code == rpccode::kDeadlineExceeded || code == rpccode::kInternal ||
                        code == rpccode::kUnavailable) &&
                       !netidle::IsFinal(last);
      if (!retryable || attempt == internal::kMaxAttempts) return last;
      if (got.opening) {
        logging::WarnContextf(ctx, "refresh token exchange attempt {} failed connecting ({}); retrying", attempt,
                              RpcCodeName(code));
      } else {
        logging::WarnContextf(ctx, "refresh token exchange attempt {} failed ({}); retrying", attempt,
                              RpcCodeName(code));
      }
      if (Status w = wait(ctx); !w.ok()) return w.error();
    }
    return last;
  }

 private:
  // Draws a new random delay each time, and a supplied backoff receives that delay too, so a
  // replacement can inspect or ignore it.
  Status wait(const Context& ctx) const {
    std::chrono::nanoseconds d = internal::AttemptWait();
    return backoff_ ? backoff_(ctx, d) : SleepContext(ctx, d);
  }

  Options opts_;
  Backoff backoff_;
};

}  // namespace

ExchangerPtr New(std::string issuer, std::string_view audiences, const std::vector<ExchangerOption>& options,
                 Backoff backoff) {
  Options o;
  o.issuer = std::move(issuer);
  o.audiences = auth::SplitAudiences(audiences);
  // Applied after the issuer and audiences are set, so an option can replace either of them.
  o = internal::Apply(o, options);
  return std::make_shared<GrpcExchanger>(std::move(o), std::move(backoff));
}

}  // namespace zolva::sts
