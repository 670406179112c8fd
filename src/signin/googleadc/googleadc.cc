/*
 * Finds Google credentials, turns them into a TokenSource and runs that source to get an access
 * token. Read and Mint take the current lookup; by default it tries a file named in the
 * environment, then gcloud's own file, then a named metadata server. SourceFromDocument picks the
 * grant from the document's type, and the user, service-account and metadata grants all end in
 * tokenReply. The lookup and the endpoint are process-wide slots behind one mutex, reached through
 * getters that hand out copies.
 */
#include "signin/googleadc/googleadc.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/files.h"
#include "base/form_query.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_fold.h"
#include "base/url.h"
#include "base/json_bounded.h"
#include "frame/httpclient.h"
#include "base/sanitize.h"

namespace zolva::googleadc {

namespace {

// A token endpoint's answer, and the bound of every request of a sign-in.
constexpr int64_t kTokenAnswerLimit = 1 << 20;
constexpr std::chrono::seconds kTokenRequestTime{30};

using json = nlohmann::json;

// Guards both lookupSlot and endpointSlot. As a function-local static it is built on first use, so
// other static initialisers may call the getters and setters below. It is not recursive: code
// holding it must not call them.
std::mutex& mu() {
  static std::mutex m;
  return m;
}

// Returns a bare reference, so the caller must hold mu() for as long as it uses it. The slot
// starts at DefaultLookup.
Lookup& lookupSlot() {
  static Lookup l = DefaultLookup;
  return l;
}

Endpoint& endpointSlot() {
  static Endpoint e{"https://accounts.google.com/o/oauth2/auth", "https://oauth2.googleapis.com/device/code",
                    "https://oauth2.googleapis.com/token"};
  return e;
}

// An unset variable and an empty one both give "", so the callers treat an empty setting as no
// setting.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The text members of a credentials document; none when it is not an
// object of texts.
std::optional<std::map<std::string, std::string>> textMembers(std::string_view document,
                                                                std::initializer_list<const char*> names) {
  // Two outcomes must stay apart: nullopt means the document is unusable, while an empty text
  // means a member is absent. Only the listed names are checked, so {"type": "x", "other": [1]}
  // passes when "other" is not asked for, but a listed "client_id": 5 rejects the whole document.
  json doc = boundedjson::ParseOrDiscarded(document);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const char* name : names) {
    const json* m = jsonfold::FoldMember(doc, name);
    if (!m || m->is_null()) {
      // Indexing alone inserts an empty text. A returned map therefore holds an entry for each
      // requested name, which is what lets jwtGrant use at() without a throw for an optional
      // member such as private_key_id.
      out[name];
      continue;
    }
    if (!m->is_string()) return std::nullopt;
    out[name] = m->get<std::string>();
  }
  return out;
}

// Turns a relative lifetime into an absolute time, counted from when the reply is read. A missing,
// non-numeric, zero or negative expires_in gives the unset Time; the text "3600" counts as
// non-numeric too. A fraction is cut, so 3599.5 adds 3599 seconds.
Time expiryIn(const json& reply) {
  const json* in = jsonfold::FoldMember(reply, "expires_in");
  if (!in || !in->is_number() || in->get<double>() <= 0) return Time{};
  auto now = std::chrono::system_clock::now();
  return TimeFromSys(std::chrono::time_point_cast<std::chrono::nanoseconds>(now) +
                     std::chrono::seconds(in->get<int64_t>()));
}

// One token endpoint answer.
Result<Token> tokenReply(const Result<httplog::Response>& resp) {
  // Three failures are told apart: no answer at all, an answer outside 200 to 299, and a success
  // status without a usable token. The body is parsed before the status is looked at because an
  // error answer may carry an "error" code, though a body that is not JSON still yields the status
  // alone.
  if (!resp.ok()) return Wrap(resp.error(), "oauth2: cannot fetch token");
  json reply = boundedjson::ParseOrDiscarded(resp->body);
  if (resp->statusCode < 200 || resp->statusCode > 299) {
    std::string code;
    if (!reply.is_discarded()) {
      const json* e = jsonfold::FoldMember(reply, "error");
      // The server chose this text, so it is stripped and quoted before it joins a message. The
      // rest of the body is left out of the error.
      if (e && e->is_string()) code = " " + gotext::Quote(style::SanitizeStripNewlines(e->get<std::string>()));
    }
    return Errorf("oauth2: cannot fetch token: {}{}", resp->status, code);
  }
  const json* access = reply.is_discarded() ? nullptr : jsonfold::FoldMember(reply, "access_token");
  if (!access || !access->is_string() || access->get<std::string>().empty())
    return NewError("oauth2: server response missing access_token");
  return Token{access->get<std::string>(), expiryIn(reply)};
}

// Every grant that posts a form goes through here, so the time limit and the answer bound hold for
// both the refresh and the JWT exchange.
Result<Token> postForm(const Context& ctx, const std::string& url, const QueryValues& form) {
  httplog::Request req({kTokenRequestTime, kTokenAnswerLimit});
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = EncodeFormQuery(form);
  return tokenReply(httplog::Do(ctx, req));
}

Result<Token> refreshGrant(const Context& ctx, const Refresh& r, const std::string& scope) {
  QueryValues form;
  form.values["grant_type"] = {"refresh_token"};
  form.values["refresh_token"] = {r.RefreshToken};
  form.values["client_id"] = {r.ClientID};
  form.values["client_secret"] = {r.ClientSecret};
  // An absent scope asks for the scopes first granted to the refresh token, so an empty one is
  // left out rather than sent as an empty field.
  if (!scope.empty()) form.values["scope"] = {scope};
  // The endpoint is read at each grant and not when the source is made, so SetGoogleEndpoint also
  // affects sources that already exist.
  return postForm(ctx, GoogleEndpoint().token_url, form);
}

// Returns the RSA SHA-256 signature as unpadded base64url, ready to be the third part of a JWT.
// The BIO only reads the caller's memory, so `pem` must stay alive during the call.
Result<std::string> signRS256(std::string_view pem, std::string_view signingInput) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  if (!key) return NewError("google: the service account's private_key is not a PEM private key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // With a null output buffer the first EVP_DigestSign only reports the largest possible size; the
  // second one signs and sets `len` to the bytes written. A 2048-bit key gives 256 bytes, or 342
  // characters once encoded.
  size_t len = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(signingInput.data()),
                     signingInput.size()) != 1)
    return NewError("google: signing the token assertion failed");
  std::string sig(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) != 1)
    return NewError("google: signing the token assertion failed");
  sig.resize(len);
  return base64::EncodeURL(sig, false);
}

// A service account's token: a signed JWT assertion at its token URI.
Result<Token> jwtGrant(const Context& ctx, const std::map<std::string, std::string>& sa, const std::string& scope) {
  // The document's own token_uri wins over the configured endpoint. The same value must serve as
  // the "aud" claim and as the address posted to, since the server checks that the assertion was
  // meant for it.
  std::string tokenURI = sa.at("token_uri").empty() ? GoogleEndpoint().token_url : sa.at("token_uri");
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (!sa.at("private_key_id").empty()) header["kid"] = sa.at("private_key_id");
  // Times are Unix seconds. The issue time is set ten seconds back so that a local clock slightly
  // ahead does not make the assertion look issued in the future: at now = 1000, iat is 990 and exp
  // is 4600.
  json claims = {{"iss", sa.at("client_email")}, {"scope", scope}, {"aud", tokenURI},
                 {"iat", now - 10},              {"exp", now + 3600}};
  // The signature covers these exact bytes, so the same `input` string is sent below. Dumping the
  // JSON a second time with any difference would invalidate it.
  std::string input = base64::EncodeURL(header.dump(), false) + "." + base64::EncodeURL(claims.dump(), false);
  ZOLVA_ASSIGN_OR_RETURN(std::string sig, signRS256(sa.at("private_key"), input));
  QueryValues form;
  form.values["grant_type"] = {"urn:ietf:params:oauth:grant-type:jwt-bearer"};
  form.values["assertion"] = {input + "." + sig};
  return postForm(ctx, tokenURI, form);
}

// CLOUDSDK_CONFIG replaces the whole directory: with /tmp/gc the file is
// /tmp/gc/application_default_credentials.json, and otherwise it sits under $HOME/.config/gcloud.
// With neither set there is no path, and the lookup skips this step.
std::optional<std::string> gcloudFile() {
  std::string dir = env("CLOUDSDK_CONFIG");
  if (dir.empty()) {
    std::string home = env("HOME");
    if (home.empty()) return std::nullopt;
    dir = home + "/.config/gcloud";
  }
  return dir + "/application_default_credentials.json";
}

Result<Found> fromFile(const std::string& path, const std::string& scope) {
  ZOLVA_ASSIGN_OR_RETURN(std::string doc, files::ReadBounded(path, files::kMaxSettingsFileBytes, files::Confinement::UserOwn()));
  ZOLVA_ASSIGN_OR_RETURN(TokenSource source, SourceFromDocument(doc, scope));
  return Found{doc, source};
}

// The metadata server named by GCE_METADATA_HOST, as the ambient sign-in
// finds it: a Google machine is never probed unnamed.
Result<Found> fromMetadata(const std::string& host, const std::string& scope) {
  // Nothing is sent here; the request is made when the source is called, so a lookup succeeds even
  // if the host does not answer. Host and scope are captured by value because the source outlives
  // this call.
  TokenSource source = [host, scope](const Context& ctx) -> Result<Token> {
    httplog::Request req({kTokenRequestTime, kTokenAnswerLimit});
    req.url = "http://" + host + "/computeMetadata/v1/instance/service-accounts/default/token?scopes=" +
              QueryEscape(scope);
    req.headers = {{"Metadata-Flavor", "Google"}};
    return tokenReply(httplog::Do(ctx, req));
  };
  // There is no document to keep, so Parse later yields an empty ADC and Mint an empty Account.
  return Found{"", source};
}

}  // namespace

std::string Access::String() const {
  // Go's zero time, as the token endpoint gave no lifetime.
  return fmt::format("googleadc.Access{{Account: {}, Expiry: {}}}", gotext::Quote(Account),
                     Expiry.set ? FormatRFC3339(Expiry) : "0001-01-01T00:00:00Z");
}

std::string Refresh::String() const {
  return fmt::format("googleadc.Refresh{{Account: {}, ClientID: {}}}", gotext::Quote(Account), gotext::Quote(ClientID));
}

// Shows only whether a refresh token is held, as true or false, and leaves the client ID and
// secret out.
std::string ADC::String() const {
  return fmt::format("googleadc.ADC{{Type: {}, Account: {}, QuotaProject: {}, refresh token: {}}}",
                     gotext::Quote(Type), gotext::Quote(Account), gotext::Quote(QuotaProject),
                     refresh.RefreshToken.empty() ? "false" : "true");
}

std::ostream& operator<<(std::ostream& os, const Access& a) { return os << a.String(); }
std::ostream& operator<<(std::ostream& os, const Refresh& r) { return os << r.String(); }
std::ostream& operator<<(std::ostream& os, const ADC& a) { return os << a.String(); }

std::optional<Refresh> ADC::UserRefresh() const {
  if (refresh.RefreshToken.empty()) return std::nullopt;
  return refresh;
}

ADC Parse(std::string_view document) {
  ADC adc;
  auto m = textMembers(document, {"type", "account", "client_id", "client_secret", "refresh_token",
                                  "quota_project_id"});
  if (!m) return adc;
  adc.Type = (*m)["type"];
  adc.Account = (*m)["account"];
  adc.QuotaProject = (*m)["quota_project_id"];
  // The refresh part is filled only for this type and a non-empty token. UserRefresh relies on
  // that: it tests RefreshToken alone and never looks at Type.
  if (adc.Type == "authorized_user" && !(*m)["refresh_token"].empty())
    adc.refresh = Refresh{adc.Account, (*m)["refresh_token"], (*m)["client_id"], (*m)["client_secret"]};
  return adc;
}

Result<ADC> Read(const Context& ctx) {
  ZOLVA_ASSIGN_OR_RETURN(Found found, CurrentLookup()(ctx, kCloudPlatformScope));
  return Parse(found.document);
}

// Runs the lookup afresh on each call and caches no token. The account name comes from the
// document, not from the token answer.
Result<Access> Mint(const Context& ctx) {
  ZOLVA_ASSIGN_OR_RETURN(Found found, CurrentLookup()(ctx, kCloudPlatformScope));
  ZOLVA_ASSIGN_OR_RETURN(Token token, found.source(ctx));
  return Access{Parse(found.document).Account, token.access, token.expiry};
}

Result<Access> Refresh::Mint(const Context& ctx) const {
  ZOLVA_ASSIGN_OR_RETURN(Token token, refreshGrant(ctx, *this, kCloudPlatformScope));
  return Access{Account, token.access, token.expiry};
}

// Stricter than Parse: what Parse turns into an empty ADC is an error here. Missing secrets are
// also reported now, before any request, instead of when the source is first used.
Result<TokenSource> SourceFromDocument(std::string_view document, const std::string& scope) {
  auto m = textMembers(document, {"type", "account", "client_id", "client_secret", "refresh_token", "client_email",
                                  "private_key", "private_key_id", "token_uri"});
  if (!m) return NewError("google: the credentials file is not a JSON object of texts");
  const std::string& type = (*m)["type"];
  if (type == "authorized_user") {
    Refresh r{(*m)["account"], (*m)["refresh_token"], (*m)["client_id"], (*m)["client_secret"]};
    if (r.RefreshToken.empty()) return NewError("google: the authorized_user credentials hold no refresh_token");
    return TokenSource([r, scope](const Context& ctx) { return refreshGrant(ctx, r, scope); });
  }
  if (type == "service_account") {
    // Copied so that the returned source owns its credentials and does not depend on `m` or the
    // document's text.
    auto sa = *m;
    if (sa["client_email"].empty() || sa["private_key"].empty())
      return NewError("google: the service_account credentials lack client_email or private_key");
    return TokenSource([sa, scope](const Context& ctx) { return jwtGrant(ctx, sa, scope); });
  }
  return Errorf("google credentials of type {} are not supported by this build",
                gotext::Quote(style::SanitizeStripNewlines(type)));
}

// The order decides who wins, and the failure rules differ. A file named by the environment
// variable must work, and its error ends the search. gcloud's file may be unreadable, which moves
// on to the metadata host, but once read its content must be usable.
Result<Found> DefaultLookup(const Context& ctx, const std::string& scope) {
  if (std::string path = env("GOOGLE_APPLICATION_CREDENTIALS"); !path.empty()) {
    auto found = fromFile(path, scope);
    if (!found.ok())
      return Wrap(found.error(), "google: error getting credentials using GOOGLE_APPLICATION_CREDENTIALS "
                                 "environment variable");
    return found;
  }
  if (auto path = gcloudFile()) {
    auto doc = files::ReadBounded(*path, files::kMaxSettingsFileBytes, files::Confinement::UserOwn());
    if (doc.ok()) {
      auto source = SourceFromDocument(*doc, scope);
      if (!source.ok()) return Wrapf(source.error(), "google: error getting credentials using well-known file ({})",
                                     *path);
      return Found{*doc, *source};
    }
  }
  if (std::string host = env("GCE_METADATA_HOST"); !host.empty()) return fromMetadata(host, scope);
  return NewError("google: could not find default credentials. See "
                  "https://cloud.google.com/docs/authentication/external/set-up-adc for more information");
}

// Returns a copy, so the lock is released before the lookup runs. A lookup may then be slow, or
// call GoogleEndpoint, without blocking on the mutex.
Lookup CurrentLookup() {
  std::lock_guard<std::mutex> held(mu());
  return lookupSlot();
}

void SetLookup(Lookup lookup) {
  std::lock_guard<std::mutex> held(mu());
  // An empty function restores DefaultLookup, so the slot always holds something callable.
  lookupSlot() = lookup ? std::move(lookup) : DefaultLookup;
}

Endpoint GoogleEndpoint() {
  std::lock_guard<std::mutex> held(mu());
  return endpointSlot();
}

void SetGoogleEndpoint(Endpoint endpoint) {
  std::lock_guard<std::mutex> held(mu());
  endpointSlot() = std::move(endpoint);
}

}  // namespace zolva::googleadc
