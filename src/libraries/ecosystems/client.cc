/*
 * Sends requests to a package registry, reading JSON answers into memory and downloads into files.
 * sendRequest and fetchFile each repeat a one-attempt function through withAttempts, and both go
 * through roundTrip, which follows redirects and returns a Response owning the body and the cancel
 * of its timeout. Failures carry sentinel errors in their chain, and the retry decisions and
 * IsOutage go by those, not by message text. The attestation cache and the set of owned temporary
 * folders are shared between calls, each under its own mutex. The remaining functions build route
 * segments from package names and versions, and tell signature bundles from provenance by their
 * JSON fields.
 */
#include "libraries/ecosystems/client.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/idle_deadline.h"
#include "base/json.h"
#include "base/printable.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "base/json_bounded.h"
#include "frame/tempdirs.h"
#include "base/sanitize.h"
#include "libraries/ecosystems/internal.h"
#include "libraries/pylockfile/model.h"
#include "oci/transport.h"

namespace zolva::ecosystems {

// A function-local static is built on first use, under the language's own lock, so other static
// initializers and several threads may call this at any time. The three below work alike.
const Error& ErrRegistryAccessDenied() {
  static const Error e = NewError("the Zolvane libraries registry denied access with the provided credentials");
  return e;
}
const Error& ErrRegistryUnreachable() {
  static const Error e = NewError("the Zolvane libraries registry could not be reached");
  return e;
}
const Error& ErrResourceNotFound() {
  static const Error e = NewError("resource not found");
  return e;
}
const Error& ErrNoAttestation() {
  static const Error e = NewError("no attestation available for this package");
  return e;
}

namespace {

// A request this client declines to make, or to go on with (a redirect
// loop, credentials it will not send over plain http): asking again would
// decline it again.
const Error& errDeclined() {
  static const Error e = NewError("declined by the client");
  return e;
}

}  // namespace

// A 404 or a 401 does not count: there the registry did answer. A failed download is not wrapped
// in ErrRegistryUnreachable by fetchFileOnce when no response came, so the netidle tests are what
// recognize it.
bool IsOutage(const Error& err) {
  return Is(err, ErrRegistryUnreachable()) || netidle::Unanswered(err) || Is(err, netidle::ErrNotAsked()) ||
         Is(err, errDeclined());
}

namespace internal {

void Say(const EcosystemsProxyClient& c, const Sinks& sinks, const std::string& line) {
  if (c.verbose() && sinks.verbose) sinks.verbose(line);
}

// A sink gets the line as it is; only the standard error path sanitizes it, so a sink that prints
// to a terminal has to do that itself.
void Warn(const Sinks& sinks, const std::string& line) {
  if (sinks.warn) {
    sinks.warn(line);
  } else {
    printable::Stderr() << style::Sanitize(line) << std::flush;
  }
}

}  // namespace internal

using internal::Say;

namespace {

// Other 3xx statuses, such as 304, are not followed and reach the caller as plain statuses.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Counts redirect answers, not followed hops: the tenth one ends the request, so at most 10
// requests go out for one call of roundTrip.
constexpr int kMaxRedirects = 10;
constexpr int kMaxAttempts = 3;

// Up to kMaxAttempts of `once`, which is told whether its attempt is the
// last and when the first began, and sets `again` when its failure may
// mend; before the attempt n+1, a wait of n times `step`. Cancelled while
// waiting, the attempt's own error tells more than the context's.
template <class T>
Result<T> withAttempts(const Context& ctx, std::chrono::milliseconds step,
                       const std::function<Result<T>(netidle::Attempt, bool*)>& once) {
  // Taken once, before the loop, so that each attempt is told the start of the first one and not
  // its own.
  const Clock::time_point began = Clock::now();
  for (int attempt = 1;; ++attempt) {
    bool again = false;
    Result<T> got = once({attempt >= kMaxAttempts, began}, &again);
    // WaitFor comes last in the condition, so no time is spent waiting after a success, a final
    // failure or the last attempt. With a step of 250 ms the waits are 250 ms and then 500 ms.
    if (got.ok() || !again || attempt >= kMaxAttempts || ctx.WaitFor(step * attempt)) return got;
  }
}

std::string sourceOf(const std::optional<credentials::CredentialPair>& pair) {
  return pair && !pair->Source.empty() ? pair->Source : "unknown source";
}

// The sentinel stays in the chain, so Is still matches, while the text gains the status and where
// the credentials came from.
Error accessDenied(int status, const std::optional<credentials::CredentialPair>& pair) {
  return WrapText(ErrRegistryAccessDenied(), fmt::format("{} (HTTP {}, credentials from {})",
                                                         ErrRegistryAccessDenied().Message(), status, sourceOf(pair)));
}

Error unreachable(int status) {
  return WrapText(ErrRegistryUnreachable(), fmt::format("{} (HTTP {})", ErrRegistryUnreachable().Message(), status));
}

// The start of an error body, fit for a message on a terminal.
std::string errorBody(oci::Reader* body) {
  if (body == nullptr) return {};
  std::string text;
  char buf[1024];
  while (text.size() < kErrorBodyLimit) {
    // Each read asks for no more than what is left of the limit, so the text cannot pass 4096
    // bytes. A read error just ends the text: what came before it is still worth showing.
    auto n = body->Read(buf, std::min(sizeof(buf), kErrorBodyLimit - text.size()));
    if (!n.ok() || *n == 0) break;
    text.append(buf, *n);
  }
  return style::SanitizeStripNewlines(text);
}

// Go's fmt.Errorf with two %w: one text, both causes in the chain.
class TwoCauses : public ErrorNode {
 public:
  TwoCauses(std::string text, Error a, Error b) : text_(std::move(text)), causes_{std::move(a), std::move(b)} {}
  std::string Message() const override { return text_; }
  std::vector<Error> Causes() const override { return causes_; }

 private:
  std::string text_;
  std::vector<Error> causes_;
};

// The text is sentinel, middle and cause in a row, and Is can find either error. Callers can thus
// test for the broad outcome while the retry code still sees the network cause.
Error wrapBoth(const Error& sentinel, const Error& cause, std::string_view middle) {
  return Error(std::make_shared<TwoCauses>(sentinel.Message() + std::string(middle) + cause.Message(), sentinel, cause));
}

}  // namespace

// Move-only, since declaring the moves removes the copies: one owner holds both the body and the
// cancel.
struct EcosystemsProxyClient::Response {
  int status = 0;
  oci::ReaderPtr body;
  CancelFunc cancel;
  Response() = default;
  Response(Response&&) = default;
  Response& operator=(Response&&) = default;
  ~Response() {
    // The body must go before the cancel. Left to the members' own destruction it would go after
    // this destructor's body, and so after its context had been cancelled.
    body.reset();
    if (cancel) cancel();
  }
};

namespace {

// A request is answered once its body has come whole, or when its caller
// is done with an answer it read no further (a 404's); a body whose peer
// goes quiet or drops it part way tells the run's verdict of it too, as
// the attempt's failure.
class verdictReader : public oci::Reader {
 public:
  verdictReader(oci::ReaderPtr body, std::string origin, std::string request, netidle::Attempt attempt)
      : body_(std::move(body)), origin_(std::move(origin)), request_(std::move(request)), attempt_(attempt) {}
  ~verdictReader() override {
    // Reached untold when the caller stopped reading early, or never read at all. The peer did
    // respond, so this counts as an answer.
    if (!told_) netidle::RecordAnswer(origin_);
  }
  Result<size_t> Read(char* buf, size_t n) override {
    Result<size_t> got = body_->Read(buf, n);
    // The caller gets the error RecordVerdict returns, not the raw one, so that IsFinal and
    // IsOutage can judge it further up.
    if (!got.ok()) {
      told_ = true;
      return netidle::RecordVerdict(origin_, request_, got.error(), attempt_);
    }
    // A read of zero bytes into an empty buffer says nothing about the end of the body, hence the
    // test of n. The flag keeps the answer from being recorded again by later reads or by the
    // destructor.
    if (*got == 0 && n > 0 && !told_) {
      told_ = true;
      netidle::RecordAnswer(origin_);
    }
    return got;
  }

 private:
  oci::ReaderPtr body_;
  std::string origin_, request_;
  netidle::Attempt attempt_;
  bool told_ = false;  // the verdict heard how the body ended
};

}  // namespace

// The identity is set under attestationMu_ when the entry is made and does not change afterwards.
// The outcome is written inside call_once, so it may be read without the mutex once call_once has
// returned.
struct EcosystemsProxyClient::CacheEntry {
  std::string identity;
  std::once_flag once;
  Published outcome;
};

EcosystemsProxyClient::EcosystemsProxyClient(ClientOptions options) : opts_(std::move(options)) {
  if (!opts_.transport) opts_.transport = std::make_shared<oci::Transport>();
}

// Folders still in ownedDirs_ are not removed here; that takes a call of removeOwnedDir.
EcosystemsProxyClient::~EcosystemsProxyClient() = default;

bool MayCarryCredentials(std::string_view base_url, std::string_view url) {
  // The empty origin is refused by itself, because two URLs without a usable origin would
  // otherwise compare equal.
  if (OriginOf(url).empty() || OriginOf(url) != OriginOf(base_url)) return false;
  auto parsed = ParseURL(url);
  if (!parsed.ok()) return false;
  // With matching origins, https passes for any host, http only for a loopback host, and any other
  // scheme fails.
  if (parsed->scheme == "https") return true;
  return parsed->scheme == "http" && IsLoopbackHost(parsed->Hostname());
}

Result<std::optional<credentials::CredentialPair>> EcosystemsProxyClient::credentialsFor(const Context& ctx,
                                                                                     const std::string& ecosystem) {
  // Without a provider the result is an empty optional and not an error: requests then go out with
  // no Authorization header.
  if (!opts_.credentials) return std::optional<credentials::CredentialPair>();
  auto got = opts_.credentials->GetCredentials(ctx, ecosystem);
  if (!got.ok()) {
    return wrapBoth(ErrRegistryAccessDenied(), got.error(), ": could not obtain credentials: ");
  }
  return got;
}

// Any status that is not a followed redirect is a success here, 404 and 500 included; the callers
// give statuses their meaning. An error means that no final response was obtained.
Result<EcosystemsProxyClient::Response> EcosystemsProxyClient::roundTrip(
    const Context& ctx, const std::string& method, const std::string& url,
    const std::optional<credentials::CredentialPair>& pair, const Sinks& sinks, netidle::Attempt attempt) {
  // Stricter than the check inside the loop: a first URL that may not carry the credentials fails
  // the call before anything is sent, whereas a redirect only loses the header.
  if (pair && !MayCarryCredentials(opts_.base_url, url)) {
    return WrapText(errDeclined(),
                    fmt::format("refusing to send credentials to {}: plain http is accepted for loopback hosts only",
                                RedactedURL(url)));
  }
  if (pair) Say(*this, sinks, fmt::format("Using basic auth with identity_id: {}\n", pair->Username));
  attempt = attempt.Started(ctx);
  // One timeout spans all the hops and the later reading of the body, so a chain of slow redirects
  // cannot stretch it.
  auto [bounded, cancel] = WithTimeout(ctx, opts_.request_timeout);
  Response out;
  // Handed over before the first request, so that every early return below cancels through the
  // destructor of `out`, and a returned Response keeps the context alive while its body is read.
  out.cancel = cancel;
  std::string current = url;
  for (int hop = 0;; ++hop) {
    oci::HttpRequest req;
    req.method = method;
    req.url = current;
    // A redirect elsewhere is followed without the credentials.
    if (pair && MayCarryCredentials(opts_.base_url, current)) {
      // Decided anew for each hop, on a fresh request: the header is dropped when the chain leaves
      // the base origin and is sent again if it comes back. For username "a" and password "b" the
      // value is "Basic YTpi".
      req.headers.push_back(
          {"Authorization", "Basic " + base64::Encode(pair->Username + ":" + pair->Password)});
    }
    // An origin an earlier request of the run judged (base/idle_deadline.h)
    // is not asked again: however many entries and retries a run makes of
    // it, it waits on it, or tries it, once.
    std::string origin = OriginOf(current);
    // Looked up per hop, so a redirect into a judged origin ends the chain just as a first request
    // to it would.
    if (Error judged = netidle::VerdictOn(origin)) {
      return netidle::NotAsked(judged, method + " " + RedactedURL(current));
    }
    auto resp = opts_.transport->RoundTrip(bounded, std::move(req));
    const std::string request = method + " " + current;
    if (!resp.ok()) return netidle::RecordVerdict(origin, request, resp.error(), attempt);
    std::string location = resp->Header("Location");
    // A redirect status without a Location has nowhere to go and is returned like any other
    // status.
    if (!isRedirect(resp->status) || location.empty()) {
      out.status = resp->status;
      if (resp->body) {
        // Nothing is recorded yet: headers alone do not make an answer, and the wrapper reports
        // how the body ends.
        out.body = std::make_unique<verdictReader>(std::move(resp->body), std::move(origin), request, attempt);
      } else {
        // With no body to wait for, the headers were the whole answer.
        netidle::RecordAnswer(origin);
      }
      return out;
    }
    // A redirect counts as this origin's answer at once, since what follows may concern another
    // origin.
    netidle::RecordAnswer(origin);
    if (hop + 1 >= kMaxRedirects)
      return WrapText(errDeclined(), fmt::format("{}: stopped after {} redirects", RedactedURL(url), kMaxRedirects));
    // An HTTP/1.1 connection can carry another request only after the body has been read. The
    // outcome is ignored because the Location is already known.
    if (resp->body) (void)oci::Drain(*resp->body, [](std::string_view) { return OkStatus(); });
    // A relative Location is resolved against the hop that sent it, not against the first URL.
    current = RedirectHop(url, ResolveLocation(current, location));
  }
}

Result<std::string> EcosystemsProxyClient::fetchFile(const Context& ctx, const std::string& ecosystem,
                                                     const std::string& path, const std::string& dir, int64_t limit,
                                                     const Sinks& sinks) {
  const std::string url = opts_.base_url + path;
  Say(*this, sinks, fmt::format("Fetching from URL: {}\n", RedactedURL(url)));
  // Obtained once for all the attempts, and a failure here returns without a retry.
  // sendRequestOnce, by contrast, asks the provider in each attempt.
  ZOLVA_ASSIGN_OR_RETURN(auto pair, credentialsFor(ctx, ecosystem));
  // A download is tried again as a lookup is: a registry that restarts or
  // drops a connection, or answers 429 or 5xx, is asked again.
  return withAttempts<std::string>(ctx, opts_.download_step, [&](netidle::Attempt which, bool* again) {
    return fetchFileOnce(ctx, url, pair, dir, limit, sinks, which, again);
  });
}

// Returns the written path, "" for a 404, or an error. The path holds at least a slash, so ""
// cannot be mistaken for one. `again` is left untouched where repeating would not help, which
// withAttempts reads as false.
Result<std::string> EcosystemsProxyClient::fetchFileOnce(const Context& ctx, const std::string& url,
                                                         const std::optional<credentials::CredentialPair>& pair,
                                                         const std::string& dir, int64_t limit, const Sinks& sinks,
                                                         netidle::Attempt attempt, bool* again) {
  auto resp = roundTrip(ctx, "GET", url, pair, sinks, attempt);
  if (!resp.ok()) {
    *again = !netidle::IsFinal(resp.error()) && !Is(resp.error(), errDeclined());
    return WrapText(resp.error(), "failed to send request: " + resp.error().Message());
  }
  const int status = resp->status;
  if (status == 404) return std::string();
  if (status == 401 || status == 403) return accessDenied(status, pair);
  if (status == 429 || status >= 500) {
    *again = true;
    return unreachable(status);
  }
  if (status != 200) return Errorf("received non-OK response: {}", status);

  // The part after the last slash, so "/python/x.whl" is saved as "x.whl". Percent escapes in the
  // route stay in the file name.
  std::string name = url.substr(url.rfind('/') + 1);
  const files::Confinement where = files::Confinement::OfNamed(dir);
  Status made = files::MkdirAllConfined(dir, 0755, where);
  // The umask can take bits from the mode given to mkdir, and a folder that already existed keeps
  // its own, so the mode is set explicitly.
  if (made.ok()) made = files::ChmodConfined(dir, 0755, where);
  if (!made.ok()) return Errorf("failed to create output directory: {}", made.error().Message());
  // The file's name is this program's, in that folder: it stays in it.
  const std::string out_path = dir + "/" + name;
  // O_TRUNC lets a further attempt, or a second download of the same name, start from an empty
  // file.
  Result<files::UniqueFd> out = files::CreateConfined(out_path, O_RDWR | O_TRUNC, 0666, files::Confinement::Within(dir));
  if (!out.ok()) return Wrap(out.error(), "failed to create output file");
  // From here the descriptor is closed by hand after the drain, so a return added in between would
  // leak it.
  int fd = out->release();
  int64_t written = 0;
  bool over = false, ours = false;  // the limit, or our own write, ended it
  auto sink = [&](std::string_view chunk) -> Status {
    // Tested before the chunk is written, so the file itself never passes the limit. With a limit
    // of 10 and 8 bytes written, a chunk of 3 is refused and one of 2 still fits. A limit of 0
    // turns the test off.
    if (limit > 0 && written + static_cast<int64_t>(chunk.size()) > limit) {
      over = true;
      return NewError("over the limit");
    }
    size_t off = 0;
    // write may take only part of the chunk or be interrupted by a signal; the loop goes on from
    // `off` until the chunk is all written.
    while (off < chunk.size()) {
      ssize_t n = ::write(fd, chunk.data() + off, chunk.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Marks a local failure, such as a full disk, which asking the registry again would not
        // mend.
        ours = true;
        return Errorf("write {}: {}", out_path, std::strerror(errno));
      }
      off += static_cast<size_t>(n);
    }
    written += static_cast<int64_t>(chunk.size());
    return OkStatus();
  };
  // A response without a body leaves an empty file and counts as a success.
  auto drained = resp->body ? oci::Drain(*resp->body, sink) : OkStatus();
  ::close(fd);
  // Has to come before the test of `drained`, which also fails when the sink stops at the limit.
  // Here the message names the limit, and `again` stays false because the next attempt would meet
  // the same size.
  if (over) {
    (void)files::RemoveConfined(out_path, where);
    return Errorf("{} exceeds the {}-byte limit", name, limit);
  }
  if (!drained.ok()) {
    (void)files::RemoveConfined(out_path, where);
    // A body the registry cut short is asked again; one that went quiet
    // would be waited on as long again.
    *again = !ours && !netidle::IsFinal(drained.error());
    return WrapText(drained.error(), "failed to write output file: " + drained.error().Message());
  }
  return out_path;
}

Result<std::string> EcosystemsProxyClient::sendRequestOnce(const Context& ctx, const std::string& ecosystem,
                                                           const std::string& method, const std::string& path,
                                                           bool want_body, const Sinks& sinks,
                                                           netidle::Attempt attempt) {
  const std::string url = opts_.base_url + path;
  ZOLVA_ASSIGN_OR_RETURN(auto pair, credentialsFor(ctx, ecosystem));
  auto resp = roundTrip(ctx, method, url, pair, sinks, attempt);
  if (!resp.ok()) {
    // Puts a transport failure under the same sentinel as a 429 or 5xx, which is what sendRequest
    // looks for; the cause stays in the chain for IsFinal.
    return wrapBoth(ErrRegistryUnreachable(), resp.error(), ": ");
  }
  const int status = resp->status;
  // An error here, unlike in fetchFileOnce, where a 404 is an empty path.
  if (status == 404) return ErrResourceNotFound();
  if (status == 401 || status == 403) return accessDenied(status, pair);
  if (status == 429 || status >= 500) return unreachable(status);
  // Other 2xx statuses land here too: only 200 is accepted. The start of the body goes into the
  // message, since it often holds the registry's reason.
  if (status != 200) return Errorf("received non-OK response: {}, body: {}", status, errorBody(resp->body.get()));
  // "" also comes back when the body was not wanted, so it does not show that the answer was
  // empty. The unread body is dropped with `resp`, which records the origin as having answered.
  if (!want_body || !resp->body) return std::string();
  auto body = oci::ReadAll(*resp->body, kJSONLimit);
  if (!body.ok()) return WrapText(body.error(), "failed to decode response: " + body.error().Message());
  return std::move(*body);
}

Result<std::string> EcosystemsProxyClient::sendRequest(const Context& ctx, const std::string& ecosystem,
                                                       const std::string& method, const std::string& path,
                                                       bool want_body, const Sinks& sinks) {
  return withAttempts<std::string>(ctx, opts_.retry_step, [&](netidle::Attempt which, bool* again) {
    auto got = sendRequestOnce(ctx, ecosystem, method, path, want_body, sinks, which);
    // An origin the run judged, or a peer that would be waited on as long
    // again, is not tried again.
    *again = !got.ok() && Is(got.error(), ErrRegistryUnreachable()) && !netidle::IsFinal(got.error());
    return got;
  });
}

// Failures are remembered like successes: once a download has returned an error, later calls with
// that key get the same error and do not try again. `download` must not ask for its own key, as
// call_once would then wait on itself.
Published EcosystemsProxyClient::memoizedAttestations(
    const std::string& key, const std::string& identity,
    const std::function<Published()>& download, bool compare_identity) {
  std::shared_ptr<CacheEntry> entry;
  {
    // Held only to find or make the entry. The download runs outside it, so different keys proceed
    // side by side, while callers of the same key wait in call_once.
    std::lock_guard<std::mutex> lock(attestationMu_);
    auto& slot = attestationCache_[key];
    if (!slot) {
      slot = std::make_shared<CacheEntry>();
      // The first caller's identity stays with the key; later ones are only compared with it.
      slot->identity = identity;
    }
    entry = slot;
  }
  // Checked before call_once, so a conflicting caller is refused at once, without waiting for a
  // download in progress. With compare_identity false it gets the first caller's outcome.
  if (compare_identity && entry->identity != identity) {
    return Published{{}, NewError("conflicting verified content for the same attestation output destination")};
  }
  std::call_once(entry->once, [&] { entry->outcome = download(); });
  return entry->outcome;
}

Result<std::string> EcosystemsProxyClient::makeTempDir(const std::string& prefix) {
  auto made = tempdirs::Make(prefix);
  if (!made.ok()) return Errorf("failed to create temporary directory: {}", made.error().Message());
  const std::string pattern = *made;
  std::lock_guard<std::mutex> lock(dirsMu_);
  // This entry is what later allows removeOwnedDir to delete the folder.
  ownedDirs_.insert(pattern);
  return pattern;
}

void EcosystemsProxyClient::removeOwnedDir(const std::string& dir, const Sinks& sinks, bool verbose_only) {
  {
    std::lock_guard<std::mutex> lock(dirsMu_);
    // The erase is both the ownership test and the claim: a folder this client did not make, or
    // one already claimed by another call, is left alone. The claim is not given back if the
    // removal fails, so a second call does nothing.
    if (ownedDirs_.erase(dir) == 0) return;
  }
  Status removed = tempdirs::Remove(dir);
  if (removed.ok()) return;
  const std::string reason = std::strerror(files::ErrnoOf(removed.error()));
  if (verbose_only) {
    Say(*this, sinks, fmt::format("Warning: Failed to remove temp directory: {}\n", reason));
  } else {
    internal::Warn(sinks, fmt::format("Warning: Failed to remove directory {}: {}\n", dir, reason));
  }
}

// ---- Route segments ----

std::string EscapeSegment(std::string_view s) { return PathEscape(s); }

std::string normalizePythonPackageName(std::string_view name) { return pylockfile::NormalizePyPIName(name); }

// The remediated repository comes first in the list. The mark may stand anywhere in the version:
// "1.2.0+zvr.1" gives both segments, "1.2.0" only "python".
std::vector<std::string> pythonRepoSegments(std::string_view version) {
  if (version.find("+zvr") != std::string_view::npos) return {"python-remediated", "python"};
  return {"python"};
}

std::vector<std::string> javaRepoSegments(std::string_view version) {
  // "-0.zvr." followed by one or more digits at the end.
  static constexpr std::string_view kMark = "-0.zvr.";
  size_t digits = 0;
  // Counts digits back from the end. For "1.2.3-0.zvr.12" that is 2, leaving a head that ends in
  // the mark; for "1.2.3" it is 1, and the head "1.2." does not. The cast is needed because
  // isdigit is undefined for negative char values.
  while (digits < version.size() && std::isdigit(static_cast<unsigned char>(version[version.size() - 1 - digits]))) {
    ++digits;
  }
  std::string_view head = version.substr(0, version.size() - digits);
  if (digits > 0 && gotext::HasSuffix(head, kMark)) return {"java-remediated", "java"};
  return {"java"};
}

// "org.example.lib" becomes "org/example/lib". The pieces are escaped before the join, so the
// slashes added here remain separators.
std::string groupIDToPath(std::string_view group_id) {
  std::vector<std::string> pieces;
  for (const std::string& piece : gotext::Split(group_id, ".")) pieces.push_back(EscapeSegment(piece));
  return gotext::Join(pieces, "/");
}

std::string escapeNpmPackagePath(std::string_view name) {
  // Only the first slash separates, as in "@scope/pkg"; a further one would belong to the second
  // segment and go through EscapeSegment with it.
  size_t slash = name.find('/');
  if (slash == std::string_view::npos) return EscapeSegment(name);
  return EscapeSegment(name.substr(0, slash)) + "/" + EscapeSegment(name.substr(slash + 1));
}

std::string npmAttestationsPath(std::string_view name, std::string_view version) {
  return fmt::format("/javascript/-/npm/v1/attestations/{}@{}", escapeNpmPackagePath(name), EscapeSegment(version));
}

// ---- Sniffing ----

bool isSignatureBundleText(std::string_view text, const std::function<void(const std::string&)>& verbose) {
  auto say = [&](const std::string& line) {
    if (verbose) verbose(line);
  };
  auto doc = boundedjson::ParseOrDiscarded(text);
  // An array or a bare value is valid JSON but has no fields to look up, so it is turned down
  // along with text that does not parse.
  if (doc.is_discarded() || !doc.is_object()) {
    say("File is not valid JSON, assuming not a signature bundle: not a JSON object\n");
    return false;
  }
  // The provenance tests come before the bundle tests, so a document with signs of both is taken
  // for provenance. The is_string check guards get_ref, which throws on another type.
  auto type = doc.find("_type");
  if (type != doc.end() && type->is_string() &&
      type->get_ref<const std::string&>().find("in-toto.io/Statement") != std::string::npos) {
    say("File appears to be SLSA provenance (has in-toto Statement type)\n");
    return false;
  }
  if (doc.contains("predicateType")) {
    say("File appears to be SLSA provenance (has predicateType field)\n");
    return false;
  }
  // Provenance in the PEP 740 form; the one refusal that gives no verbose line.
  if (doc.contains("attestation_bundles")) return false;
  auto media = doc.find("mediaType");
  // A substring match, so the result does not depend on the version inside the media type.
  if (media != doc.end() && media->is_string() &&
      media->get_ref<const std::string&>().find("sigstore.bundle") != std::string::npos) {
    say("File appears to be a sigstore bundle\n");
    return true;
  }
  // A field set to null counts as absent here, whereas `contains` above accepts a null
  // predicateType.
  auto present = [&](const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && !it->is_null();
  };
  if (present("messageSignature") || present("verificationMaterial")) {
    say("File has signature bundle characteristics (sigstore format)\n");
    return true;
  }
  // Both fields are required: a signature without its certificate falls through to the default
  // below.
  if (present("base64Signature") && present("cert")) {
    say("File has signature bundle characteristics (cosign v1 format)\n");
    return true;
  }
  // Any other JSON object counts as a bundle, even "{}", so true means "not recognized as
  // provenance" and not that the content was checked.
  say("Unable to definitively identify file type, assuming signature bundle for compatibility\n");
  return true;
}

// A file that cannot be read within kAttestationLimit (128 MiB) gives false, the same result as
// provenance; only the verbose line tells the two apart.
bool isSignatureBundle(const std::string& path, const std::function<void(const std::string&)>& verbose) {
  auto data = files::ReadBounded(path, static_cast<size_t>(kAttestationLimit),
                                 files::Confinement::Within(gopath::Dir(path)));
  if (!data.ok()) {
    if (verbose) verbose(fmt::format("Failed to read file for signature detection: {}\n", data.error().Message()));
    return false;
  }
  return isSignatureBundleText(*data, verbose);
}

}  // namespace zolva::ecosystems
