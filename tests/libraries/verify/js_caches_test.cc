// The JavaScript cache, store and lockfile checks on what npm 10, pnpm 10
// and Yarn 1 really wrote (testdata/js), against the fake libraries
// registry on 127.0.0.1; the attestation verifier is replaced by one that
// accepts a bundle exactly when the digest asked about is its subject.
#include <openssl/sha.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/gotext.h"
#include "base/json.h"
#include "fake/libraries/fake_libraries_registry.h"
#include "libraries/ecosystems/client.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/js_cache.h"
#include "libraries/verify/pnpm_store.h"
#include "libraries/verify/settings.h"
#include "signin/tokens/credential_provider.h"
#include "support/sqlite_file.h"
#include "support/test_paths.h"

namespace {

using namespace zolva;
using namespace zolva::analyzer;
using Result = zolva::analyzer::Result;
namespace fs = std::filesystem;

// The tests that change a fixture work on a copy of it under the temporary folder; the others read
// it in place.
const std::string kJS = std::string(TESTDATA) + "/js";
// The integrities npm recorded for the two fixture packages.
constexpr char kMsSRI[] = "sha512-6FlzubTLZG3J2a/NVCAleEhjzq5oxgHyaCU9yYXvcLsvoVaHJq/s5xXI6/XXP6tz7R9xAOtHnSO/tXtF3WRTlA==";
constexpr char kIsNumberSRI[] =
    "sha512-41Cifkg6e8TylSpdtTpeLVMqvSBEVzTttHvERD741+pnZ8ANv0004MRL43QKPDlK9cGvNp6NZWZUBlbGXYxxng==";
// Each route serves both to set the fake registry's answer and to count the requests for it, so a
// count of 0 or 1 refers to exactly the path that was set up.
constexpr char kMsRoute[] = "/javascript/-/npm/v1/attestations/ms@2.1.3";
constexpr char kIsNumberRoute[] = "/javascript/-/npm/v1/attestations/is-number@7.0.0";

// Gives the whole digest in lower-case hex, 128 characters for a sha512. The parse result is
// dereferenced unchecked, so pass only tokens that decode.
std::string hexOf(const std::string& sri) { return parseSRI(sri)->HexDigest; }

// A DSSE bundle whose statement names `sha512_hex` as its subject.
std::string bundleFor(const std::string& sha512_hex) {
  // The braces matter to nlohmann::json: the extra pair round the subject makes it an array of one
  // object, while the digest's single key and value pair becomes an object.
  nlohmann::json statement = {{"_type", "https://in-toto.io/Statement/v1"},
                              {"subject", {{{"name", "pkg"}, {"digest", {{"sha512", sha512_hex}}}}}},
                              {"predicateType", "https://slsa.dev/provenance/v1"}};
  // The statement travels base64-encoded inside the envelope. The signatures can stay empty
  // because SubjectVerifier looks only at the subject.
  nlohmann::json bundle = {{"mediaType", "application/vnd.dev.sigstore.bundle.v0.3+json"},
                           {"dsseEnvelope",
                            {{"payload", encoding::Base64Encode(statement.dump())},
                             {"payloadType", "application/vnd.in-toto+json"},
                             {"signatures", nlohmann::json::array()}}}};
  return fake::FakeLibrariesRegistry::NpmAttestations({{"https://slsa.dev/provenance/v1", bundle.dump()}});
}

// Verifies a bundle when the digest asked about is its statement's subject,
// and remembers what it was asked.
class SubjectVerifier : public sigstore::Verifier {
 public:
  // Compares digests as hex: the subject comes out of the bundle as an SRI token and goes through
  // hexOf before it is held against the digest asked about.
  sigstore::Outcome VerifyAttestationWithIdentity(const Context&, const std::string& bundle, const std::string& identity,
                                                  const std::string&, const std::string& digest,
                                                  const std::string& algorithm) override {
    // The fixture's analyzer may run four workers, so calls can overlap.
    std::lock_guard<std::mutex> lock(mu);
    // Eight hex digits are enough to tell the fixtures apart, as in "sha512:e85973b9". A shorter
    // digest is kept whole, so "sha1-AAEC" is noted as "sha1:000102".
    asked.push_back(algorithm + ":" + digest.substr(0, 8));
    EXPECT_EQ(identity, DefaultVerifySettings().npm.identity);
    auto subject = extractAttestationSubjectIntegrity(bundle);
    sigstore::Result r = sigstore::NewResult();
    // The ok() test has to come first, since it guards the dereference. A sha1 question can never
    // verify here, whatever the bundle says.
    r.Verified = subject.ok() && algorithm == "sha512" && hexOf(*subject) == digest;
    // A mismatch is an answer with Verified false and no error, so the analyzer sees a failed
    // verification and not a verifier that broke.
    return {r, {}};
  }
  // Gives an empty outcome and records nothing, so a check that came this way would be missing
  // from asked.
  sigstore::Outcome VerifySignature(const Context&, const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  sigstore::Outcome VerifySignatureWithIdentity(const Context&, const std::string&, const std::string&,
                                                const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  std::mutex mu;
  // Grows over all analyses of one test, because every analyzer the fixture makes shares this
  // verifier. The order is predictable only when a single package is checked.
  std::vector<std::string> asked;
};

// gtest builds a new fixture object for each test, so the registry, the folder and the verifier's
// record start fresh every time. Within one test they persist: answers set on the registry stay
// until they are replaced.
class JSCaches : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry has to run before the client is made, because the client's base URL is the
    // address returned here.
    base_ = registry_.Start();
    ASSERT_FALSE(base_.empty());
    // The password must equal the literal credential given to the client below, or requests would
    // be turned away.
    registry_.RequireBasicAuth("token-user", "t");
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/zolva-jscaches-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ecosystems::ClientOptions o;
    o.base_url = base_;
    o.credentials = std::make_shared<credentials::LiteralCredentialProvider>("t");
    // With steps of a few milliseconds, a retry after a failing answer costs the test little time.
    o.retry_step = std::chrono::milliseconds(5);
    client_ = std::make_shared<ecosystems::EcosystemsProxyClient>(std::move(o));
  }
  // gtest calls this even when an ASSERT ended the test body early, so the folder does not outlive
  // a failed test.
  void TearDown() override { fs::remove_all(dir_); }

  // Without the client the analyzer has no way to fetch attestations; tests use that to see how
  // packages that could not be checked are reported.
  std::unique_ptr<Analyzer> analyzer(bool with_client = true) {
    std::vector<AnalyzerOption> opts = {WithVerifier(verifier_), WithMaxWorkers(4), WithVerbose(true)};
    if (with_client) opts.push_back(WithEcosystemsClient(client_));
    return NewAnalyzer(opts);
  }
  // Makes a new analyzer for each call and leaves its flushed log in log_, replacing the previous
  // one. An error is recorded as a test failure and an empty Result is returned, so tests that
  // expect an error must call Analyze themselves.
  Result analyze(const std::string& input, bool with_client = true) {
    auto a = analyzer(with_client);
    Analysis got = a->Analyze(Context::Background(), input);
    std::ostringstream log;
    (void)a->FlushAnalysis(log);
    log_ = log.str();
    EXPECT_FALSE(got.err) << got.err.Message();
    return got.result.value_or(Result{});
  }
  // Creates the parent folders, replaces any earlier file and returns the full path. The stream is
  // a temporary, so the data is flushed and closed before the caller goes on. A rel ending in "/"
  // yields only the folder, since opening a folder for writing fails quietly.
  std::string write(const std::string& rel, const std::string& data) {
    const fs::path p = fs::path(dir_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Entries with the same path collapse into the last one, so this map cannot show duplicates;
  // tests look at the totals in Details or at request counts for that. Looking up a missing path
  // with [] gives an empty string, which fails the comparison instead of crashing.
  static std::map<std::string, std::string> detailsByPath(const Result& r) {
    std::map<std::string, std::string> out;
    for (const NestedResult& n : r.NestedResults) out[n.Path] = n.Details;
    return out;
  }

  // Declared before client_ and therefore destroyed after it, so the client never outlives the
  // server it talks to.
  fake::FakeLibrariesRegistry registry_;
  std::string base_, dir_, log_;
  std::shared_ptr<ecosystems::EcosystemsProxyClient> client_;
  std::shared_ptr<SubjectVerifier> verifier_ = std::make_shared<SubjectVerifier>();
};

// The attestation answers of a lockfile's packages share one memory
// budget: a request waits while the answers in hand hold it, goes on as soon
// as enough is given back, and gives up when its context is done.
TEST(AnswerBudget, RequestsWaitForWhatTheAnswersInHandGiveBack) {
  AnswerBudget budget(100);
  auto first = budget.Reserve(Context::Background(), 60);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(budget.available(), 40);
  std::atomic<bool> granted{false};
  // Asks for 60 while only 40 are free, so it has to block. An ASSERT that fails in here leaves
  // just the lambda, which is why granted is checked again after the join.
  std::thread second([&] {
    auto got = budget.Reserve(Context::Background(), 60);
    ASSERT_TRUE(got.ok());
    granted = true;
  });
  // Gives the second thread time to reach its wait. If it starts late the check below still holds,
  // so a slow machine cannot make this fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(granted);
  // Shrinks the first hold from 60 to 10, which frees 50: 40 + 50 = 90 covers the waiting 60.
  first->Keep(10);  // the answer turned out small
  second.join();
  EXPECT_TRUE(granted);
  EXPECT_EQ(budget.available(), 90);  // the second's hold went with its task
  *first = AnswerBudget::Hold();
  EXPECT_EQ(budget.available(), 100);

  // Uncut, a request above the total could never be granted and would wait for ever. Cut to 100 it
  // needs the whole budget free, which is why the first hold is dropped beforehand.
  auto all = budget.Reserve(Context::Background(), 1000);  // at most the whole budget
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->held(), 100);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The hold in all still covers the full 100, so even a request for 1 has to wait, and only this
  // cancel can end it.
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  auto refused = budget.Reserve(ctx, 1);
  stop.join();
  EXPECT_FALSE(refused.ok());

  // Sixteen workers asking for a quarter each never hold more than it.
  AnswerBudget shared(kAttestationAnswerBudget);
  // inHand is the sum held at this moment, most its highest value so far.
  std::atomic<int64_t> inHand{0}, most{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 16; ++i) {
    workers.emplace_back([&] {
      auto h = shared.Reserve(Context::Background(), kAttestationAnswerBytes);
      ASSERT_TRUE(h.ok());
      // The atomic += returns the new sum, so each worker judges the total that its own grant
      // produced.
      int64_t now = inHand += h->held();
      // Raises most to now unless another worker has already put it higher. A failed exchange
      // reloads seen, so the loop either tries again or stops because now is no longer the larger.
      for (int64_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Has to come before h gives its bytes back at the end of the lambda. The other way round,
      // another worker could be granted those bytes while they still count here, and most would
      // rise above the budget.
      inHand -= h->held();
    });
  }
  for (auto& w : workers) w.join();
  // An upper bound and not an equality, because how many workers overlap depends on scheduling.
  // The full budget being available again afterwards is exact, since all holds ended with their
  // threads.
  EXPECT_LE(most, kAttestationAnswerBudget);
  EXPECT_EQ(shared.available(), kAttestationAnswerBudget);
}

TEST(JSCacheReaders, SRITokens) {
  // "AAEC" is base64 for the bytes 00 01 02, hence the six hex digits here and the "got 6" below.
  EXPECT_EQ(parseSRI("sha1-AAEC")->HexDigest, "000102");
  EXPECT_EQ(parseSRI("x-AAEC")->Algo, "x") << "no list of allowed names";
  EXPECT_EQ(parseSRI("AAEC").error().Message(), "invalid SRI format: no algorithm separator");
  // An option after "?" is not cut off but decoded with the rest, which fails. Only the prefix is
  // compared, as the remainder is the decoder's own wording.
  EXPECT_TRUE(gotext::HasPrefix(parseSRI("sha512-AA?opt").error().Message(), "decode base64: "));
  // Tokens that do not decode are dropped; their order is kept.
  auto all = parseSRIAll(std::string(kMsSRI) + " \u00a0sha512-AA?opt\tsha1-AAEC");
  // Three tokens went in, separated by a space with a no-break space and by a tab; the middle one
  // does not decode, so the sha1 moves up to index 1.
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].Algo, "sha1");
  EXPECT_EQ(parseSRIAll("").error().Message(), "invalid SRI format: no decodable hash in \"\"");
  EXPECT_EQ(truncateSRIToHex64(kMsSRI)->size(), 64u);
  // This digest is also too short, yet the error names the algorithm: that is checked before the
  // length.
  EXPECT_EQ(truncateSRIToHex64("sha256-AAEC").error().Message(), "expected sha512 algorithm, got \"sha256\"");
  EXPECT_EQ(truncateSRIToHex64("sha512-AAEC").error().Message(), "hash too short: expected at least 64 hex chars, got 6");
  // URL-safe letters without padding: "-", "_" and "8" stand for 62, 63 and 60, whose bits give
  // the bytes fb ff and two left-over zeros.
  EXPECT_EQ(*decodeBase64Flexible("-_8"), "\xfb\xff");
}

// An index line as npm writes it: the SHA-1 of the JSON text, a tab, the text.
std::string indexLine(const std::string& json) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(json.data()), json.size(), d);
  // The raw digest may contain zero bytes, so its length is passed explicitly: sizeof d is 20,
  // which makes 40 hex digits.
  return encoding::HexEncode(std::string_view(reinterpret_cast<const char*>(d), sizeof d)) + "\t" + json;
}

TEST(JSCacheReaders, BucketKeepsTheNewestLinePerPackage) {
  const std::string key = "make-fetch-happen:request-cache:https://registry.npmjs.org/ms/-/ms-2.1.3.tgz";
  // Lines made here share one key and so compete for the same package. The tiny integrities, one
  // byte each, only tell which line won.
  auto line = [&](const std::string& integrity, int time) {
    return indexLine("{\"key\":\"" + key + "\",\"integrity\":\"" + integrity + "\",\"time\":" + std::to_string(time) + "}");
  };
  struct Case {
    const char* name;
    std::string text, want;
  } cases[] = {
      {"later time wins", line("sha1-AA==", 1) + "\n" + line("sha1-AQ==", 2), "sha1-AQ=="},
      {"equal times keep the earlier line", line("sha1-AA==", 2) + "\n" + line("sha1-AQ==", 2), "sha1-AA=="},
      {"a line whose hash does not match is skipped", line("sha1-AA==", 1) + "\n" + "0000\t{}" + "\n\n", "sha1-AA=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseBucketText(c.text);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Integrity, c.want);
    EXPECT_EQ(got[0].Package.Coordinates(), "ms@2.1.3");
  }
  // The key is an ordinary request to the registry, but its URL ends in the package name and not
  // in a .tgz file.
  EXPECT_TRUE(parseBucketText(indexLine("{\"key\":\"make-fetch-happen:request-cache:https://registry.npmjs.org/ms\"}")).empty())
      << "a package document is not a tarball";
}

TEST(JSCacheReaders, CacheKeys) {
  // The accepted keys cover a plain scope, one with "@" and "/" percent-encoded, and a URL without
  // "/-/" where the scope comes from the folder before the file. In the "/-/" form the file name
  // must agree with the package name.
  struct Case {
    const char* key;
    const char* want;  // coordinates, or the error
  } cases[] = {
      {"make-fetch-happen:request-cache:https://r.test/@scope/pkg/-/pkg-1.0.0.tgz", "@scope/pkg@1.0.0"},
      {"make-fetch-happen:request-cache:https://r.test/%40scope%2fpkg/-/pkg-1.0.0.tgz", "@scope/pkg@1.0.0"},
      {"make-fetch-happen:request-cache:https://r.test/files/@scope/pkg-2.0.0.tgz", "@scope/pkg@2.0.0"},
      {"make-fetch-happen:request-cache:https://r.test/ms/-/other-1.0.0.tgz", "tarball \"other-1.0.0\" doesn't match package \"ms\""},
      {"request-cache:https://r.test/ms/-/ms-1.0.0.tgz", "missing cache key prefix"},
      {"make-fetch-happen:request-cache:https://r.test/files/noversion.tgz", "cannot parse package from: noversion.tgz"},
  };
  for (const Case& c : cases) {
    auto got = extractPackageFromCacheKey(c.key);
    EXPECT_EQ(got.ok() ? got->Coordinates() : got.error().Message(), c.want) << c.key;
  }
}

TEST_F(JSCaches, NpmCacheOneAttestedOneUnreachable) {
  // The two packages get opposite answers, so the expected coverage is 1 of 2, or 50.0%.
  registry_.SetFile(kMsRoute, bundleFor(hexOf(kMsSRI)));
  registry_.SetStatus(kIsNumberRoute, 404);
  Result r = analyze(kJS + "/npm-cache");
  EXPECT_EQ(r.Details, "Verified 2 packages in npm cache (50.0% coverage)");
  EXPECT_FALSE(r.Indeterminate) << "a package without attestation is a determinate 0";
  EXPECT_EQ(detailsByPath(r)["ms@2.1.3"], "Verified via SLSA attestation");
  EXPECT_TRUE(gotext::HasPrefix(log_, "Detected npm cache: ")) << log_;
  // The value is base64 for "token-user:t", the pair the registry was told to require in SetUp.
  for (const auto& req : registry_.Requests()) EXPECT_EQ(req.authorization, "Basic dG9rZW4tdXNlcjp0");

  // A 404 says there is no attestation; a 503 says nothing either way. The coverage stays at
  // 50.0%, but the package now counts as unchecked and the result becomes indeterminate.
  registry_.SetStatus(kIsNumberRoute, 503);
  r = analyze(kJS + "/npm-cache");
  EXPECT_EQ(r.Details, "Verified 2 packages in npm cache (50.0% coverage); 1 could not be checked");
  EXPECT_TRUE(r.Indeterminate);

  // The registry would still serve the attestation for ms, so the drop to 0.0% comes from the
  // missing client alone.
  r = analyze(kJS + "/npm-cache", false);
  EXPECT_EQ(r.Details, "Verified 2 packages in npm cache (0.0% coverage); 2 could not be checked");
  EXPECT_EQ(detailsByPath(r)["ms@2.1.3"], "authentication required for remote attestation verification");
}

TEST_F(JSCaches, SeveralDigestsAreTriedLastFirst) {
  // sha1 first in the text: tried after the sha512, so a failure reports the sha1's.
  const std::string key = "make-fetch-happen:request-cache:https://registry.npmjs.org/ms/-/ms-2.1.3.tgz";
  // The subject has the length of a sha512 but belongs to neither digest, so the first try fails
  // and the second is made as well.
  registry_.SetFile(kMsRoute, bundleFor(std::string(128, 'a')));
  write("cache/_cacache/index-v5/aa/bb/x",
        indexLine("{\"key\":\"" + key + "\",\"integrity\":\"sha1-AAEC " + kMsSRI + "\",\"time\":1}") + "\n");
  Result r = analyze(dir_ + "/cache");
  EXPECT_EQ(verifier_->asked, (std::vector<std::string>{"sha512:e85973b9", "sha1:000102"}));
  EXPECT_EQ(detailsByPath(r)["ms@2.1.3"], "SLSA attestation verification failed");
  // Index 0 is enough, as the cache holds a single package.
  EXPECT_EQ(r.NestedResults[0].VerificationMethod, "SLSA Attestation");
  // The trailing slash makes write create just the folders, which leaves an index without any
  // bucket file.
  write("empty/_cacache/index-v5/.keep-dir/", "");
  EXPECT_EQ(analyze(dir_ + "/empty").Details, "No packages found in npm cache");
}

TEST_F(JSCaches, LockfileDeclarations) {
  const std::string real = slurp(kJS + "/package-lock.json");
  registry_.SetFile(kMsRoute, bundleFor(hexOf(kMsSRI)));
  registry_.SetFile(kIsNumberRoute, bundleFor(hexOf(kIsNumberSRI)));
  // Built from the default settings and not from base_, since the analyzer here is given no other
  // registry URL. It only has to be recognised as an install source; the case below adds a query
  // and a fragment to show that they do not matter.
  const std::string zolvane = DefaultVerifySettings().registry_url + "/javascript/ms/-/ms-2.1.3.tgz";
  // 48 bytes are the true length of a sha384, so the second token is a full candidate digest
  // beside the sha512.
  const std::string two_tokens = std::string(kMsSRI) + " sha384-" + encoding::Base64Encode(std::string(48, 'x'));
  // Changes only the ms entry of the real lockfile. An empty integrity removes the field, whereas
  // an empty resolved leaves the recorded URL alone.
  auto variant = [&](const std::string& ms_integrity, const std::string& ms_resolved) {
    nlohmann::json lock = nlohmann::json::parse(real);
    auto& ms = lock["packages"]["node_modules/ms"];
    if (ms_integrity.empty()) ms.erase("integrity"); else ms["integrity"] = ms_integrity;
    if (!ms_resolved.empty()) ms["resolved"] = ms_resolved;
    return lock.dump();
  };
  // A second strong digest leaves the entry usable but ambiguous, and only a resolved URL at the
  // Zolvane tarball settles it. A sha1 in the list makes the entry unusable, even though the
  // sha512 beside it would match, and then nothing is requested.
  struct Case {
    const char* name;
    std::string lock;
    std::string details, ms;
    bool ms_requested;
  } cases[] = {
      {"as npm wrote it", real, "2 of 2 registry entries declared in npm lockfile are verified against a Zolvane attestation",
       "Verified via SLSA attestation", true},
      {"two tokens resolved upstream", variant(two_tokens, "https://registry.npmjs.org/ms/-/ms-2.1.3.tgz"),
       "1 of 2 registry entries declared in npm lockfile are verified against a Zolvane attestation; 1 carry an attested "
       "digest not bound to the install source",
       "Attested digest present but not bound to the install source: 2 candidate digests and resolved does not point "
       "at Zolvane",
       true},
      {"two tokens resolved at the Zolvane tarball", variant(two_tokens, zolvane + "?x#y"),
       "2 of 2 registry entries declared in npm lockfile are verified against a Zolvane attestation",
       "Verified via SLSA attestation", true},
      {"no integrity", variant("", ""),
       "1 of 2 registry entries declared in npm lockfile are verified against a Zolvane attestation; 1 without a usable "
       "digest",
       "No usable integrity hash; cannot match an attestation", false},
      {"a sha1 beside the sha512", variant(std::string(kMsSRI) + " sha1-AAEC", ""),
       "1 of 2 registry entries declared in npm lockfile are verified against a Zolvane attestation; 1 without a usable "
       "digest",
       "No usable integrity hash; cannot match an attestation", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts add up across cases, so without this reset the second case would already see two
    // requests for ms.
    registry_.ClearRequests();
    Result r = analyze(write("p/package-lock.json", c.lock));
    EXPECT_EQ(r.VerificationSubject, "lockfile-declarations");
    EXPECT_EQ(r.Details, c.details);
    EXPECT_EQ(detailsByPath(r)["ms@2.1.3"], c.ms);
    // Two candidate digests still cost one request, as the attestations are fetched by package and
    // version.
    EXPECT_EQ(registry_.RequestCount(kMsRoute), c.ms_requested ? 1 : 0);
  }
  EXPECT_EQ(analyze(write("q/package-lock.json", "{\"lockfileVersion\":3,\"packages\":{}}")).Details,
            "No registry entries found in npm lockfile");

  // A lockfile v1 names a folder or tarball dependency by its version: no
  // registry entry, whatever hash it carries, and nothing is asked about it.
  registry_.ClearRequests();
  // Only ms is a registry entry here. The vendored tarball carries the real is-number integrity,
  // and its route still serves a matching bundle, so a wrong lookup would show up both in the
  // total and in the request count.
  const std::string v1 = std::string("{\"lockfileVersion\":1,\"dependencies\":{\"ms\":{\"version\":\"2.1.3\",") +
                         "\"resolved\":\"https://registry.npmjs.org/ms/-/ms-2.1.3.tgz\",\"integrity\":\"" + kMsSRI +
                         "\"},\"file-dep-a\":{\"version\":\"file:deps/a\"},\"vendored\":{\"version\":"
                         "\"file:vendor/is-number-7.0.0.tgz\",\"integrity\":\"" + kIsNumberSRI + "\"}}}";
  Result local = analyze(write("v1/package-lock.json", v1));
  EXPECT_EQ(local.Details, "1 of 1 registry entries declared in npm lockfile are verified against a Zolvane attestation");
  EXPECT_EQ(registry_.RequestCount(kIsNumberRoute), 0);

  // npm's hidden lockfile inside node_modules; the folder name decides.
  write("app/node_modules/.package-lock.json", real);
  EXPECT_EQ(analyze(dir_ + "/app/node_modules").Details,
            "2 of 2 registry entries declared in node_modules/.package-lock.json are verified against a Zolvane "
            "attestation");
  // Here the lockfile's name belongs to a folder, which does not count as a lockfile.
  fs::create_directories(dir_ + "/other/node_modules/.package-lock.json");
  EXPECT_EQ(analyze(dir_ + "/other/node_modules").Details, "No artifacts found in directory");
}

TEST_F(JSCaches, LockfileSizeBound) {
  const std::string path = write("big/package-lock.json", "");
  // One byte over the limit of 100 * 1024 * 1024 = 104857600. Growing an empty file this way
  // avoids writing the content out.
  fs::resize_file(path, 104857601);
  // Calls Analyze directly because the fixture's analyze would record the expected error as a
  // failure.
  auto a = analyzer();
  Analysis got = a->Analyze(Context::Background(), path);
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.err.Message(), "lockfile \"" + path + "\" exceeds maximum size of 104857600 bytes");
}

using zolva::testing::SqliteExec;

TEST_F(JSCaches, PnpmStoreV10AndV11EachPackageOnce) {
  const std::string store = dir_ + "/store";
  // Copied because the test adds a v11 index, renames the store and changes the database's journal
  // mode.
  fs::copy(kJS + "/pnpm-store", store, fs::copy_options::recursive);
  fs::create_directories(store + "/v11");
  // A key is the integrity, a tab and the coordinates. The first two rows count; the third has no
  // tab and the fourth is no sha512, so both are skipped without failing the run. With ms and
  // is-number from the v10 layout that makes three distinct packages.
  SqliteExec(store + "/v11/index.db",
             "CREATE TABLE package_index (key TEXT); INSERT INTO package_index VALUES ('" + std::string(kMsSRI) +
                 "\tms@2.1.3'), ('" + kIsNumberSRI + "\t@scope/pkg@1.0.0'), ('no tab here'), ('sha1-AAEC\tx@1.0.0');");
  registry_.SetFile(kMsRoute, bundleFor(hexOf(kMsSRI)));
  registry_.SetStatus(kIsNumberRoute, 404);
  Result r = analyze(store);
  // One attested package out of three gives 33.3%; ms would push the total to four if its two
  // layouts were counted separately.
  EXPECT_EQ(r.Details, "Verified 3 packages in pnpm store (33.3% coverage)");
  auto details = detailsByPath(r);
  EXPECT_EQ(details["ms@2.1.3"], "Verified via SLSA attestation (truncated hash match)");
  EXPECT_EQ(details.count("@scope/pkg@1.0.0"), 1u);
  EXPECT_EQ(registry_.RequestCount(kMsRoute), 1) << "ms is in both layouts";
  EXPECT_NE(log_.find("Skipping pnpm v11 index key \"sha1-AAEC\\tx@1.0.0\": truncate integrity: expected sha512 "
                      "algorithm, got \"sha1\""),
            std::string::npos)
      << log_;
  // A store named by its version folder is the store.
  EXPECT_TRUE(isPnpmStore(store + "/v10"));
  // Its index is read as bytes, never handed to SQLite by name: any path
  // opens, one with a "?" too, and the index is read as it is, WAL mode or
  // not.
  const std::string odd = dir_ + "/st?re";
  fs::rename(store, odd);
  // The journal mode is stored in the database file itself, so it persists after this connection
  // closes.
  SqliteExec(odd + "/v11/index.db", "PRAGMA journal_mode=WAL;");
  EXPECT_EQ(analyze(odd).Details, "Verified 3 packages in pnpm store (33.3% coverage)");
  // The checks below use the original path again.
  fs::rename(odd, store);

  // The index the store keeps under another hash: compared, not trusted.
  registry_.SetFile(kMsRoute, bundleFor(hexOf(kIsNumberSRI)));
  EXPECT_TRUE(gotext::HasPrefix(detailsByPath(analyze(store))["ms@2.1.3"], "hash mismatch: store=e85973b9"));

  // A database without a package_index table means an empty store and not an error; analyze would
  // report an error as a failure.
  fs::create_directories(dir_ + "/empty/v11");
  SqliteExec(dir_ + "/empty/v11/index.db", "CREATE TABLE other (x TEXT);");
  EXPECT_EQ(analyze(dir_ + "/empty").Details, "No packages found in pnpm store");
}

TEST_F(JSCaches, PnpmStoreV3IsRefused) {
  // The v3 folder alone does not make this a store for the scan, so the refusal below can only be
  // reached by asking for the pnpm check by name.
  fs::create_directories(dir_ + "/old/v3/files/00");
  EXPECT_FALSE(isPnpmStore(dir_ + "/old"));
  EXPECT_EQ(analyze(dir_ + "/old").Details, "No artifacts found in directory") << "the scan sees a plain folder";
  auto a = analyzer();
  Analysis got = a->VerifyPnpmStore(Context::Background(), dir_ + "/old");
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.err.Message(), "pnpm store v3 not supported; upgrade to pnpm 10+");
}

TEST(PnpmReaders, IndexFileNames) {
  char tmpl[] = "/tmp/zolva-pnpm-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  // The hash is split in the store: two characters name the folder and 62 begin the file name, 64
  // in all.
  const std::string hex62(62, 'a');
  auto file = [&](const std::string& rel, const std::string& data) {
    fs::create_directories(fs::path(dir + "/" + rel).parent_path());
    std::ofstream(dir + "/" + rel) << data;
    return dir + "/" + rel;
  };
  // In a file name "+" stands for the "/" of a scope. Name and version inside the JSON win over
  // those in the file name, and "{}" falls back to the file name. An unreadable .mpk falls back as
  // well, while invalid JSON is an error.
  struct Case {
    std::string path, version, want;
  } cases[] = {
      {file("ab/" + hex62 + "-@scope+name@1.2.3-index.json", "{}"), "v10", "@scope/name@1.2.3"},
      {file("ab/" + hex62 + "-x@1.0.0.json", "{\"Name\":\"y\",\"version\":\"2.0.0\"}"), "v10", "y@2.0.0"},
      {file("ab/" + hex62 + "-z@1.0.0.mpk", "\xc1 not msgpack"), "v11", "z@1.0.0"},
      {file("ab/" + hex62 + "-bad@1.0.0.json", "not json"), "v10", "parse v10 index: invalid JSON"},
      {file("abc/" + hex62 + "-x@1.0.0.json", "{}"), "v10", "invalid directory prefix length: expected 2, got 3"},
      {file("ab/aaaa-x@1.0.0.json", "{}"), "v10", "invalid filename hash length: expected 62, got 4"},
      {file("ab/readme.txt", ""), "v10", "pnpm index file not found"},
  };
  for (const Case& c : cases) {
    auto got = parsePnpmIndexFile(c.path, c.version);
    EXPECT_EQ(got.ok() ? got->Package.Coordinates() : got.error().Message(), c.want) << c.path;
    // Folder and file name are joined again, so the truncated hash has its full 64 characters.
    if (got.ok()) { EXPECT_EQ(got->TruncatedHash, "ab" + hex62); }
  }
  EXPECT_EQ(parsePnpmSQLiteKey(std::string(kMsSRI) + "\t@scope/name").error().Message(),
            "invalid coordinates \"@scope/name\"");
  fs::remove_all(dir);
}

TEST_F(JSCaches, YarnClassicCacheTrustsItsMetadata) {
  registry_.SetFile(kMsRoute, bundleFor(hexOf(kMsSRI)));
  // A well-formed sha512 that is not the cached one, so is-number fails on the comparison and not
  // for want of an attestation.
  registry_.SetFile(kIsNumberRoute, bundleFor(std::string(128, 'b')));
  // The "yarn:" prefix asks for the Yarn Classic check explicitly.
  Result r = analyze("yarn:" + kJS + "/yarn-cache");
  EXPECT_EQ(r.Details,
            "Verified 2 packages in Yarn Classic cache (50.0% coverage). Note: Verification trusts cached metadata.");
  EXPECT_NE(log_.find("Note: Yarn Classic verification trusts cached metadata (.yarn-metadata.json).\n"
                      "For full cryptographic verification, consider using Yarn's offline mirror feature.\n"),
            std::string::npos)
      << log_;
  // Looks at each entry by its path, so the test does not depend on the order in which the
  // packages are reported.
  for (const NestedResult& n : r.NestedResults) {
    if (n.Path == "ms@2.1.3") {
      EXPECT_EQ(n.VerificationMethod, "SLSA Attestation (metadata-trust)");
      EXPECT_EQ(n.VerificationCoverage, 100);
    } else {
      EXPECT_TRUE(gotext::HasPrefix(n.Details, "integrity mismatch: cache=sha512-41Cifkg")) << n.Details;
    }
  }
  // Only folders named like Yarn's count; ".tmp" and others are passed over.
  fs::create_directories(dir_ + "/yc/.tmp/x");
  // Forty hex digits, but in capitals, and the folder is empty; it must not be reported as a
  // package.
  fs::create_directories(dir_ + "/yc/npm-x-1.0.0-" + std::string(40, 'A'));
  EXPECT_EQ(analyze("yarn:" + dir_ + "/yc").Details, "No packages found in Yarn Classic cache");
}

}  // namespace
