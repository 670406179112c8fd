/*
 * Checks files, attestations and image bundles against Sigstore signatures, and fetches the
 * trusted root those checks rest on. A caller's bundle is read or converted into a Bundle, paired
 * with a raw digest and a signer identity, and handed to a BundleVerifier. That verifier is built
 * once per SigstoreVerifier by a detached thread, which publishes it through the shared State;
 * callers wait on it under their own context. FileVerifier sits on top: it looks for signature
 * files beside an artifact and folds errors into the result.
 */
#include "sigstore/verify.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <fstream>
#include <iostream>
#include <thread>

#include "base/encoding.h"
#include "base/file_hash.h"
#include "base/files.h"
#include "base/gotext.h"
#include "base/idle_deadline.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "sigstore/openssl_util.h"
#include "sigstore/tuf_client.h"

namespace zolva::sigstore {

namespace {

using nlohmann::json;

// "%w: %w": a text over two causes, both testable.
class TwoCauses : public ErrorNode {
 public:
  TwoCauses(zolva::Error a, zolva::Error b) : a_(std::move(a)), b_(std::move(b)) {}
  std::string Message() const override { return a_.Message() + ": " + b_.Message(); }
  std::vector<zolva::Error> Causes() const override { return {a_, b_}; }

 private:
  zolva::Error a_, b_;
};

zolva::Error wrapBoth(zolva::Error a, zolva::Error b) {
  return zolva::Error(std::make_shared<TwoCauses>(std::move(a), std::move(b)));
}

// Adds the common prefix to a fetch failure. fetchTrustedRootNow returns its errors without it,
// and the functions that wait for it add it once; adding it in both places would double the text.
zolva::Error trustedRootError(zolva::Error cause) { return Wrap(std::move(cause), "fetching Sigstore trusted root"); }

// A wait for the fetch that its deadline ended: the repository had not
// answered in that time, and is named.
zolva::Error waitEnded(const Context& ctx, const TrustSettings& s, Clock::time_point started) {
  // Cancellation is reported as it is. Only an expired deadline becomes the message that names the
  // repository host and the time waited since `started`.
  if (!Is(ctx.Err(), DeadlineExceeded())) return trustedRootError(ctx.Err());
  return trustedRootError(netidle::NoAnswerWithin(netidle::HostOf(s.tuf_url), Clock::now() - started));
}

// Waits until `ready` holds or `ctx` ends; true when ready.
template <class Shared, class Pred>
bool waitReady(const Context& ctx, const std::shared_ptr<Shared>& shared, Pred ready) {
  // The callback holds its own reference to `shared`, and takes the mutex before notifying.
  // Without the lock, the context could end between the waiter's test of the predicate and its
  // sleep, and the wakeup would be lost.
  CancelFunc unregister = ctx.OnDone([shared] {
    std::lock_guard<std::mutex> lock(shared->mu);
    shared->cv.notify_all();
  });
  bool ok;
  {
    std::unique_lock<std::mutex> lock(shared->mu);
    shared->cv.wait(lock, [&] { return ready() || ctx.Done(); });
    // Evaluated again after the wait, so an outcome that arrives together with the end of the
    // context still counts as ready.
    ok = ready();
  }
  // Runs after the lock is released, because the callback takes the same mutex.
  unregister();
  return ok;
}

// Does the whole fetch on the calling thread: check the URL, load the pinned root, download the
// target through TUF, parse it. Callers in this file run it on a detached thread with a background
// context, so their own deadlines bound the wait and not the download.
zolva::Result<std::shared_ptr<const TrustedRoot>> fetchTrustedRootNow(const Context& ctx, const TrustSettings& s) {
  ZOLVA_RETURN_IF_ERROR(CheckRepositoryURL(s.tuf_url));
  ZOLVA_ASSIGN_OR_RETURN(std::string initial_root, InitialRoot(s));
  // TUF needs a starting root to check later ones against, so a repository without a pinned root
  // is refused before any download.
  if (initial_root.empty()) return Errorf("no pinned TUF root is configured for {}", s.tuf_url);
  tuf::Options o;
  // Trailing slashes are stripped, however many there are: a URL ending in "repo//" ends in "repo"
  // afterwards.
  o.repository_url = s.tuf_url;
  while (!o.repository_url.empty() && o.repository_url.back() == '/') o.repository_url.pop_back();
  o.initial_root = std::move(initial_root);
  o.cache_dir = TrustedRootCacheDir(s);
  o.fetcher = s.fetcher ? s.fetcher : tuf::NewHTTPFetcher();
  o.now = s.now;
  ZOLVA_ASSIGN_OR_RETURN(std::string bytes, tuf::FetchTarget(ctx, o, std::string(kTrustedRootTarget)));
  auto root = ParseTrustedRoot(bytes);
  if (!root.ok()) return Wrap(root.error(), "parsing trusted root");
  // Entries the parser skipped do not fail the fetch; they are reported only when a debug log is
  // set.
  if (s.log_debug) {
    for (const std::string& note : root->skipped) s.log_debug(note);
  }
  return std::shared_ptr<const TrustedRoot>(std::make_shared<TrustedRoot>(std::move(*root)));
}

// The verifier configurations each caller asks for. Files and attestations
// take any observer time: the newer log generation keeps no integrated
// time, and its bundles carry a timestamp authority's time instead.
constexpr VerifierConfig kFileConfig{/*tlog*/ 1, /*scts*/ 1, /*integrated*/ 0, /*observer*/ 1, /*signed*/ 0};
// Holds the same five values as kFileConfig, in the same field order, but is applied only in
// VerifyBundleForDigest. Changing one constant leaves the other kind of check as it was.
constexpr VerifierConfig kImageConfig{1, 1, 0, 1, 0};

// "dir/a.tar" gives "a.tar", a name without a slash comes back whole, and "dir/" gives an empty
// string.
std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Any stat failure counts as absent, a permission error included. Symbolic links are followed, and
// a directory counts as present.
bool present(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Reads a bundle of at most kMaxBundleFileBytes, 4 * 1024 * 1024 = 4194304 bytes; a file of
// exactly that size passes. The stat comes first so that an oversized file is refused before its
// content is read.
zolva::Result<std::string> readBundleFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return Wrap(Errorf("stat {}: {}", path, std::strerror(errno)), "reading bundle");
  }
  if (st.st_size > kMaxBundleFileBytes) {
    return Errorf("signature bundle {} is {} bytes, larger than the {} byte limit", path,
                  static_cast<int64_t>(st.st_size), kMaxBundleFileBytes);
  }
  auto bytes = files::ReadBounded(path, static_cast<size_t>(kMaxBundleFileBytes), files::Confinement::OfNamed(path));
  if (!bytes.ok()) return Wrap(bytes.error(), "reading bundle");
  // The limit is tested again on the bytes actually read, since the file can change between the
  // stat and the read.
  if (static_cast<int64_t>(bytes->size()) > kMaxBundleFileBytes) {
    return Errorf("signature bundle {} is {} bytes, larger than the {} byte limit", path, bytes->size(),
                  kMaxBundleFileBytes);
  }
  return bytes;
}

// Returns the 32 raw bytes and not the 64 hex characters, because bundle digests are held raw and
// are compared with this value directly.
zolva::Result<std::string> fileSHA256Sum(const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::string hex, files::SHA256HexOfFile(path, files::Confinement::OfNamed(path)));
  return encoding::HexDecode(hex);
}

// Everything not detected as a Sigstore bundle goes to the legacy converter, the attestation and
// unknown formats included. An empty object "{}", for example, is detected as BundleFormatNone and
// ends as a "parsing legacy bundle" error.
zolva::Result<LoadedBundle> loadAnyBundle(std::string_view bytes) {
  auto format = DetectBundleFormat(bytes);
  if (!format.ok()) return Wrap(format.error(), "detecting bundle format");
  if (*format == BundleFormat::BundleFormatSigstore) {
    auto bundle = ParseBundle(bytes);
    if (!bundle.ok()) return Wrap(bundle.error(), "parsing sigstore bundle");
    LoadedBundle out{std::move(*bundle), std::nullopt};
    // The digest is recorded only for a sha256 message signature. For other bundles it stays
    // unset, and VerifySignatureWithIdentity then skips its comparison and verifies against the
    // file's digest straight away.
    if (out.bundle.message_signature && out.bundle.message_signature->digest_algorithm == "sha256") {
      out.signed_sha256 = out.bundle.message_signature->digest;
    }
    return out;
  }
  auto legacy = ConvertLegacyBundle(bytes);
  if (!legacy.ok()) return Wrap(legacy.error(), "parsing legacy bundle");
  return legacy;
}

// Verifies `bundle` for one signer. `digest` is raw bytes, not hex, and must belong to
// `algorithm`.
zolva::Result<VerifiedBundle> verifyDigest(const BundleVerifier& bv, const Bundle& bundle, const std::string& algorithm,
                                           const std::string& digest, const std::string& identity,
                                           const std::string& issuer) {
  auto id = NewCertificateIdentity(issuer, "", identity, "");
  if (!id.ok()) return Wrap(id.error(), "building certificate identity");
  auto verified = bv.Verify(bundle, ArtifactPolicy::Digest(algorithm, digest), {*id});
  if (!verified.ok()) return Wrap(verified.error(), "verifying bundle");
  return verified;
}

// Puts the same error in the result and in the outcome, so a caller may look at either. Verified
// keeps the value it had; callers here use this before they ever set it to true.
Outcome failed(Result& r, zolva::Error err) {
  r.WithError(err);
  return Outcome{r, std::move(err)};
}

}  // namespace

// ---- Result ----

Result& Result::WithError(zolva::Error err) {
  // Changes the error alone. Verified is not reset, so a caller that needs both changed must set
  // both.
  Error = std::move(err);
  return *this;
}
Result& Result::WithDetail(const std::string& key, std::any value) {
  // A second value under the same key replaces the first.
  Details[key] = std::move(value);
  return *this;
}
Result& Result::WithVerified(bool verified) {
  Verified = verified;
  return *this;
}
Result NewResult() { return Result{}; }

// One error object, created on first use and shared by all callers, so it can serve as a fixed
// cause to test for.
const zolva::Error& ErrArtifactDigestMismatch() {
  static const zolva::Error e = NewError("artifact does not match the digest signed by the bundle");
  return e;
}
const zolva::Error& ErrBundleVerificationFailed() {
  static const zolva::Error e = NewError("bundle verification failed");
  return e;
}

VerifierOption WithVerbose(bool verbose) {
  return [verbose](Verifier& v) {
    // Verifier and VerboseSetter are unrelated types, so the cast asks the concrete object whether
    // it also implements VerboseSetter. For a verifier that does not, the option has no effect.
    if (auto* s = dynamic_cast<VerboseSetter*>(&v)) s->SetVerbose(verbose);
  };
}

// ---- Formats ----

zolva::Result<BundleFormat> DetectBundleFormat(std::string_view bytes) {
  // Looks at top-level keys only, and the order of the tests decides when several match: a
  // document with both "predicateType" and "messageSignature" is an attestation. A Sigstore bundle
  // around an in-toto statement is still detected as Sigstore, because the statement sits encoded
  // inside its envelope.
  json doc = boundedjson::ParseOrDiscarded(bytes);
  if (doc.is_discarded()) return Wrap(NewError("not a valid JSON document"), "invalid JSON");
  if (!doc.is_object()) return Wrap(NewError("not a JSON object"), "invalid JSON");
  // A key with a value that is not a string is treated as missing; asking the JSON library for a
  // string there would throw.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // Tests for the key alone; its value may be of any type, null included.
  auto has = [&](const char* key) { return doc.contains(key); };
  auto type = text("_type");
  if ((type && type->find("in-toto.io/Statement") != std::string::npos) || has("predicateType") ||
      has("attestation_bundles")) {
    return BundleFormat::BundleFormatAttestation;
  }
  // Both keys are needed, and this comes before the Sigstore test, so a document that fits both is
  // read as legacy.
  if (has("base64Signature") && has("cert")) return BundleFormat::BundleFormatLegacy;
  auto media = text("mediaType");
  if ((media && media->find("sigstore.bundle") != std::string::npos) || has("messageSignature") ||
      has("verificationMaterial")) {
    return BundleFormat::BundleFormatSigstore;
  }
  return BundleFormat::BundleFormatNone;
}

zolva::Result<LoadedBundle> ConvertLegacyBundle(std::string_view bytes) {
  // Rebuilds a Sigstore bundle from the legacy fields: signature and certificate from the top
  // level, the log entry from "rekorBundle", and the signed digest from the body of that log
  // entry. The result still has to be verified; only its form is checked here.
  json doc = boundedjson::ParseOrDiscarded(bytes);
  if (doc.is_discarded() || !doc.is_object()) return NewError("legacy bundle is not a JSON object");
  auto text = [](const json& j, const char* key) -> std::string {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // A missing or non-integer value reads as 0, so "logIndex" given as the string "5" yields 0.
  auto integer = [](const json& j, const char* key) -> int64_t {
    if (!j.is_object()) return 0;
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
  };
  auto signature = encoding::Base64Decode(text(doc, "base64Signature"));
  if (!signature.ok()) return Wrap(signature.error(), "decoding signature");
  auto pem = encoding::Base64Decode(text(doc, "cert"));
  if (!pem.ok()) return Wrap(pem.error(), "decoding certificate");
  // The first PEM block, whatever its type.
  size_t begin = pem->find("-----BEGIN ");
  // A failed search passes npos on through `end` and `close`, so the single test below covers all
  // three markers.
  size_t end = begin == std::string::npos ? begin : pem->find("-----END ", begin);
  // "-----END " is 9 characters long. The search starts after it so as not to match the marker's
  // own dashes.
  size_t close = end == std::string::npos ? end : pem->find("-----", end + 9);
  if (close == std::string::npos) return NewError("no PEM block in certificate");
  size_t header_end = pem->find('\n', begin);
  // The header line must end before the END marker; otherwise the length end - header_end - 1
  // below would wrap around.
  if (header_end == std::string::npos || header_end > end) return NewError("no PEM block in certificate");
  std::string body;
  for (char c : pem->substr(header_end + 1, end - header_end - 1)) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body.push_back(c);
  }
  auto der = encoding::Base64Decode(body);
  if (!der.ok()) return NewError("no PEM block in certificate");
  // Parsed only to reject a malformed certificate early; the bundle stores the DER bytes
  // themselves.
  if (auto cert = ossl::ParseCertificateDER(*der); !cert.ok()) return Wrap(cert.error(), "parsing certificate");
  auto rekor = doc.find("rekorBundle");
  if (rekor == doc.end() || rekor->is_null()) return NewError("bundle carries no transparency log entry");
  // Without a "Payload" an empty object stands in, so the lookups below read empty strings and
  // zeros instead of failing on the type.
  const json payload = rekor->is_object() && rekor->contains("Payload") ? (*rekor)["Payload"] : json::object();
  auto body_bytes = encoding::Base64Decode(text(payload, "body"));
  if (!body_bytes.ok()) return Wrap(body_bytes.error(), "decoding transparency log body");
  json entry_body = boundedjson::ParseOrDiscarded(*body_bytes);
  if (entry_body.is_discarded()) return Wrap(NewError("not a valid JSON document"), "parsing transparency log body");
  const json* hash = &entry_body;
  // Walks spec, data, hash one level at a time. A missing level switches to an empty object, so
  // the algorithm reads as "" and is refused below. kEmpty is static because `hash` still points
  // to it after the iteration ends.
  for (const char* k : {"spec", "data", "hash"}) {
    static const json kEmpty = json::object();
    hash = hash->is_object() && hash->contains(k) ? &(*hash)[k] : &kEmpty;
  }
  std::string algorithm = text(*hash, "algorithm");
  if (algorithm != "sha256") {
    return Errorf("unsupported hash algorithm {} in transparency log entry, want sha256", gotext::Quote(algorithm));
  }
  // Decoded to raw bytes, the form fileSHA256Sum returns.
  auto digest = encoding::HexDecode(text(*hash, "value"));
  if (!digest.ok()) return Wrap(digest.error(), "decoding digest from transparency log body");
  auto log_id = encoding::HexDecode(text(payload, "logID"));
  if (!log_id.ok()) return Wrap(log_id.error(), "decoding log ID");
  auto set = encoding::Base64Decode(text(*rekor, "SignedEntryTimestamp"));
  if (!set.ok()) return Wrap(set.error(), "decoding signed entry timestamp");

  Bundle b;
  b.media_type = std::string(kBundleMediaType01);
  b.version = BundleVersion{0, 1};
  b.material.certificates.push_back(*der);
  TlogEntry e;
  e.log_index = integer(payload, "logIndex");
  e.log_id = *log_id;
  e.kind = text(entry_body, "kind");
  e.version = text(entry_body, "apiVersion");
  e.integrated_time = integer(payload, "integratedTime");
  e.signed_entry_timestamp = *set;
  // The decoded bytes are kept exactly as they came. The log's signature covers this body, and
  // serializing the parsed JSON again could change it.
  e.canonicalized_body = *body_bytes;
  b.material.tlog_entries.push_back(std::move(e));
  b.message_signature = MessageSignature{"sha256", *digest, *signature};
  if (auto st = ValidateBundle(b); !st.ok()) return Wrap(st.error(), "building bundle");
  // The log entry's digest is also returned beside the bundle, so the caller can tell a bundle for
  // another file from a bad one.
  return LoadedBundle{std::move(b), *digest};
}

// ---- SigstoreVerifier ----

struct SigstoreVerifier::State {
  // Starts the fetch thread at most once per State, whether the fetch succeeds or fails.
  std::once_flag once;
  // Guards the fields below while the fetch runs. The thread writes them once under this lock and
  // sets `ready` last; after that they do not change.
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  std::shared_ptr<const BundleVerifier> verifier;
  // Set whenever the fetch and parse succeeded, even if building the verifier then failed and left
  // `err` set.
  std::shared_ptr<const TrustedRoot> root;
  zolva::Error err;
};

SigstoreVerifier::SigstoreVerifier() : SigstoreVerifier(CurrentTrustSettings()) {}
// State is held through a shared pointer so that the fetch thread can finish after this object is
// gone. A copy of the verifier shares the same State, and with it the one fetch.
SigstoreVerifier::SigstoreVerifier(TrustSettings settings)
    : settings_(std::move(settings)), state_(std::make_shared<State>()) {}

void SigstoreVerifier::logVerbose(std::string_view line) const {
  if (!Verbose) return;
  const printable::Writer out = out_ ? *out_ : printable::Stdout();
  out << line << '\n';
}

// The first call starts the fetch, and each call waits for it under its own context. The outcome
// is kept for the life of the State: after a failed fetch, later calls return that same error and
// do not try again.
zolva::Result<std::shared_ptr<const BundleVerifier>> SigstoreVerifier::bundleVerifier(const Context& ctx) {
  // A context that has already ended returns here, before it can start the fetch.
  if (ctx.Done()) return trustedRootError(ctx.Err());
  const Clock::time_point started = Clock::now();
  // Only the start of the thread happens inside call_once. Waiting in there would block other
  // callers past their own deadlines.
  std::call_once(state_->once, [this] {
    // The fetch outlives a caller that stops waiting; later callers share it.
    std::thread([state = state_, settings = settings_] {
      auto root = fetchTrustedRootNow(Context::Background(), settings);
      std::shared_ptr<const BundleVerifier> verifier;
      zolva::Error err;
      if (!root.ok()) {
        err = root.error();
      } else {
        // Built with the file thresholds; VerifyBundleForDigest derives its image variant from
        // this verifier.
        auto bv = BundleVerifier::New(*root, kFileConfig);
        if (bv.ok()) {
          verifier = std::make_shared<const BundleVerifier>(std::move(*bv));
        } else {
          err = Wrap(bv.error(), "creating verifier");
        }
      }
      // Download, parsing and construction are done by now, so the lock is held only to publish
      // the outcome.
      std::lock_guard<std::mutex> lock(state->mu);
      if (root.ok()) state->root = *root;
      state->verifier = std::move(verifier);
      state->err = std::move(err);
      state->ready = true;
      state->cv.notify_all();
    }).detach();
  });
  if (!waitReady(ctx, state_, [s = state_.get()] { return s->ready; })) return waitEnded(ctx, settings_, started);
  // Read without the lock: waitReady saw `ready` under the mutex, and the thread writes nothing
  // after setting it.
  if (state_->err) return trustedRootError(state_->err);
  return state_->verifier;
}

zolva::Result<std::shared_ptr<const TrustedRoot>> SigstoreVerifier::trustedMaterial(const Context& ctx) {
  // Waits for the same fetch as bundleVerifier, and so also fails when the root was parsed but no
  // verifier could be built from it.
  ZOLVA_RETURN_IF_ERROR(bundleVerifier(ctx));
  return state_->root;
}

Outcome SigstoreVerifier::VerifySignature(const Context& ctx, const std::string& artifact_path,
                                          const std::string& signature_path, const std::string& certificate_path) {
  return VerifySignatureWithIdentity(ctx, artifact_path, signature_path, certificate_path, settings_.default_identity,
                                     settings_.default_issuer);
}

Outcome SigstoreVerifier::VerifySignatureWithIdentity(const Context& ctx, const std::string& artifact_path,
                                                      const std::string& signature_path,
                                                      const std::string& certificate_path, const std::string& identity,
                                                      const std::string& issuer) {
  // Local work comes first: the bundle is read and parsed and the artifact hashed before the
  // trusted root is needed, so a bad input fails without waiting for the network.
  Result r = NewResult();
  // The certificate path must be empty or equal to the signature path, meaning one bundle holds
  // both. A pair such as "a.sig" and "a.crt" is refused here.
  if (signature_path.empty() || (!certificate_path.empty() && certificate_path != signature_path)) {
    return failed(r, NewError("signature verification requires a signature bundle; bare signature/certificate "
                              "files are not supported"));
  }
  auto bytes = readBundleFile(signature_path);
  if (!bytes.ok()) return failed(r, bytes.error());
  auto loaded = loadAnyBundle(*bytes);
  if (!loaded.ok()) return failed(r, loaded.error());
  auto digest = fileSHA256Sum(artifact_path);
  if (!digest.ok()) return failed(r, digest.error());
  // Recorded before the remaining checks, so a failure from here on still reports the artifact's
  // digest.
  r.WithDetail("digest", encoding::HexEncode(*digest)).WithDetail("digest_algorithm", std::string("sha256"));
  auto bv = bundleVerifier(ctx);
  if (!bv.ok()) return failed(r, bv.error());
  if (loaded->signed_sha256 && *loaded->signed_sha256 != *digest) {
    // A genuine bundle of another file is told apart from a bad bundle.
    auto own = verifyDigest(**bv, loaded->bundle, "sha256", *loaded->signed_sha256, identity, issuer);
    // Both outcomes of this branch are failures. If the bundle does not verify even for its own
    // digest, that error is returned; the mismatch error is used only when it does.
    if (!own.ok()) return failed(r, own.error());
    return failed(r, WrapText(ErrArtifactDigestMismatch(),
                              fmt::format("{}: bundle={}, artifact={}", ErrArtifactDigestMismatch().Message(),
                                          encoding::HexEncode(*loaded->signed_sha256), encoding::HexEncode(*digest))));
  }
  auto verified = verifyDigest(**bv, loaded->bundle, "sha256", *digest, identity, issuer);
  if (!verified.ok()) return failed(r, verified.error());
  logVerbose("In-process signature verification successful");
  // Reached only after verifyDigest succeeded for the file's own digest; no earlier path sets
  // Verified.
  r.WithVerified(true);
  return Outcome{r, {}};
}

// Checks an attestation against a digest the caller supplies in hex; no artifact is read or hashed
// here. The bundle goes straight to ParseBundle, so legacy bundles are not converted on this path.
Outcome SigstoreVerifier::VerifyAttestationWithIdentity(const Context& ctx, const std::string& bundle_path,
                                                        const std::string& identity, const std::string& issuer,
                                                        const std::string& digest_hex,
                                                        const std::string& digest_algorithm) {
  Result r = NewResult();
  r.WithDetail("digest", digest_hex).WithDetail("digest_algorithm", digest_algorithm);
  auto bytes = readBundleFile(bundle_path);
  if (!bytes.ok()) return failed(r, Wrap(bytes.error(), "loading attestation bundle"));
  auto bundle = ParseBundle(*bytes);
  if (!bundle.ok()) return failed(r, Wrap(bundle.error(), "loading attestation bundle"));
  auto digest = encoding::HexDecode(digest_hex);
  if (!digest.ok()) return failed(r, Wrap(digest.error(), "decoding digest"));
  auto bv = bundleVerifier(ctx);
  if (!bv.ok()) return failed(r, bv.error());
  auto verified = verifyDigest(**bv, *bundle, digest_algorithm, *digest, identity, issuer);
  if (!verified.ok()) return failed(r, verified.error());
  // A bundle can verify through a plain message signature and carry no statement, so a valid
  // signature alone is not enough. The predicate type tested next comes from the verified result.
  if (!verified->statement) return failed(r, NewError("bundle does not contain an in-toto attestation"));
  if (verified->predicate_type != kSLSAProvenanceV1) {
    return failed(r, Errorf("attestation predicate type is {}, want {}", gotext::Quote(verified->predicate_type),
                            gotext::Quote(kSLSAProvenanceV1)));
  }
  logVerbose("In-process attestation verification successful");
  r.WithVerified(true);
  return Outcome{r, {}};
}

zolva::Result<std::string> SigstoreVerifier::VerifyBundleForDigest(const Context& ctx, const Bundle& bundle,
                                                                   const std::string& digest_algorithm,
                                                                   const std::string& digest,
                                                                   const std::vector<CertificateIdentity>& identities) {
  // Refused before the trusted root is fetched, since with no identity there is no signer to
  // match.
  if (identities.empty()) return NewError("at least one certificate identity is required");
  ZOLVA_ASSIGN_OR_RETURN(auto ready, bundleVerifier(ctx));
  // Images demand an observer timestamp of any kind, not a log's integrated time.
  const BundleVerifier image = ready->WithConfig(kImageConfig);
  auto verified = image.Verify(bundle, ArtifactPolicy::Digest(digest_algorithm, digest), identities);
  // Carries both the general error and the specific cause, so a caller can test for either one.
  if (!verified.ok()) return wrapBoth(ErrBundleVerificationFailed(), verified.error());
  // A message-signature bundle may pass verification but has no payload to return. The payload
  // below is handed out only after Verify has succeeded.
  if (!bundle.dsse_envelope) {
    return WrapText(ErrBundleVerificationFailed(),
                    ErrBundleVerificationFailed().Message() + ": bundle does not contain a DSSE envelope");
  }
  return bundle.dsse_envelope->payload;
}

std::shared_ptr<Verifier> NewVerifier(const std::vector<VerifierOption>& options) {
  std::shared_ptr<Verifier> v = std::make_shared<SigstoreVerifier>();
  // Options run in list order, so a later one overrides an earlier one that sets the same thing.
  for (const auto& o : options) o(*v);
  return v;
}

std::unique_ptr<SigstoreVerifier> NewSigstoreVerifier() { return std::make_unique<SigstoreVerifier>(); }

SigstoreVerifier& SharedVerifier() {
  // Allocated and not deleted, so no destructor runs at process exit while another thread might
  // still be using it.
  static SigstoreVerifier* shared = new SigstoreVerifier();  // lives for the whole process
  return *shared;
}

// ---- FileVerifier ----

std::unique_ptr<FileVerifier> NewFileVerifier(std::shared_ptr<sigstore::Verifier> verifier, bool verbose) {
  return std::make_unique<FileVerifier>(std::move(verifier), verbose);
}

// Probes fixed suffixes beside the artifact and passes the first match to the verifier. Failures
// are reported inside the result, with the outcome's own error left empty, so callers must look at
// Verified and Error.
Outcome FileVerifier::VerifyArtifactSignature(const Context& ctx, const std::string& f) {
  const printable::Writer out = out_ ? *out_ : printable::Stdout();
  auto say = [&](const std::string& line) {
    if (!Verbose) return;
    // A log function takes precedence over the stream and receives the line feed as part of the
    // text.
    if (log_) {
      log_(line + "\n");
    } else {
      out << line << '\n';
    }
  };
  std::string sig, cert;
  // The order is a priority, and only the first match is tried: if "a.tar.bundle.json" exists but
  // does not verify, "a.tar.sig" is not considered. Separate signature and certificate files match
  // only when both exist. A bundle uses one path for both, the form SigstoreVerifier accepts.
  if (present(f + ".bundle.json")) {
    sig = cert = f + ".bundle.json";
    say("Found Zolvane signature bundle: " + sig);
  } else if (present(f + ".zvr.sig") && present(f + ".zvr.crt")) {
    sig = f + ".zvr.sig";
    cert = f + ".zvr.crt";
    say("Found Zolvane signature files: " + sig + ", " + cert);
  } else if (present(f + ".zvr.bundle")) {
    sig = cert = f + ".zvr.bundle";
    say("Found Zolvane bundle file: " + sig);
  } else if (present(f + ".sig") && present(f + ".crt")) {
    sig = f + ".sig";
    cert = f + ".crt";
    say("Found regular signature files: " + sig + ", " + cert);
  } else {
    say("No signature file(s) found for " + f);
    Result r = NewResult();
    r.WithError(Errorf("no signature file(s) found for {}", baseName(f)));
    return Outcome{r, {}};
  }
  Outcome got = Verifier->VerifySignature(ctx, f, sig, cert);
  // The error moves into a fresh result, so details the verifier had attached, such as the digest,
  // are not carried over.
  if (got.error) {
    Result r = NewResult();
    r.WithError(got.error);
    return Outcome{r, {}};
  }
  // A verifier that returns neither a result nor an error gets an empty outcome passed on.
  if (!got.result) return Outcome{std::nullopt, {}};
  Result r = std::move(*got.result);
  if (r.Verified) {
    say("Signature verification successful for " + baseName(f));
  } else {
    say("Signature verification failed for " + baseName(f) + ": " + r.Error.Message());
  }
  r.WithDetail("blob_path", f).WithDetail("signature_path", sig).WithDetail("certificate_path", cert);
  return Outcome{r, {}};
}

// ---- Trusted root ----

zolva::Result<std::shared_ptr<const TrustedRoot>> FetchTrustedRootWith(const Context& ctx, const TrustSettings& settings) {
  // Each call runs its own fetch with its own Slot, separate from any SigstoreVerifier's State.
  // The thread holds copies of the slot pointer and the settings, so it can finish after a caller
  // has stopped waiting.
  const Clock::time_point started = Clock::now();
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    // Empty while the fetch is running; afterwards it holds either the root or the error.
    std::optional<zolva::Result<std::shared_ptr<const TrustedRoot>>> outcome;
  };
  auto slot = std::make_shared<Slot>();
  std::thread([slot, settings] {
    auto got = fetchTrustedRootNow(Context::Background(), settings);
    std::lock_guard<std::mutex> lock(slot->mu);
    slot->outcome = std::move(got);
    slot->cv.notify_all();
  }).detach();
  if (!waitReady(ctx, slot, [s = slot.get()] { return s->outcome.has_value(); })) {
    return waitEnded(ctx, settings, started);
  }
  std::lock_guard<std::mutex> lock(slot->mu);
  if (!slot->outcome->ok()) return trustedRootError(slot->outcome->error());
  return slot->outcome->value();
}

zolva::Result<std::shared_ptr<const TrustedRoot>> FetchTrustedRoot(const Context& ctx) {
  return FetchTrustedRootWith(ctx, CurrentTrustSettings());
}

std::function<zolva::Status(const Context&)> CheckTrustedRoot = [](const Context& ctx) -> zolva::Status {
  // Waits at most 30 seconds, or less if the caller's context ends sooner. The verifier is local
  // to this call, so each check starts a new fetch, and that fetch may go on after the wait is
  // over.
  auto [bounded, cancel] = WithTimeout(ctx, std::chrono::seconds(30));
  SigstoreVerifier verifier;
  auto got = verifier.bundleVerifier(bounded);
  cancel();
  if (got.ok()) return OkStatus();
  // A cancellation by the caller is returned without the advice about access. Other failures, the
  // 30-second limit included, get the text naming the TUF host.
  if (Is(ctx.Err(), Canceled()) && Is(got.error(), Canceled())) return got.error();
  return WrapText(got.error(), "signature verification requires the Sigstore trusted root; check access to " +
                                   TufHost(CurrentTrustSettings()) + ": " + got.error().Message());
};

}  // namespace zolva::sigstore
