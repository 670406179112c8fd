/*
 * Runs the registry client against fake registries and checks both the results and the traffic. A
 * test stores content in a FakeRegistry, calls remote:: functions with options for transport and
 * credentials, and often walks Requests() to see which methods, paths and Authorization headers
 * arrived. That record keeps growing, so tests interested in one step clear it just before. Errors
 * are checked by kind or status, and their text for credentials that must not appear. The tests
 * cover token and basic sign-in, push and pull, digest checks, referrers, redirects, retries and
 * cancellation.
 */
#include "oci/remote.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/header_value.h"
#include "base/idle_deadline.h"
#include "fake/rawhttp/loopback_listener.h"
#include "fake/registry/fake_registry.h"
#include "oci/errors.h"
#include "test_util.h"

namespace zolva::oci {
namespace {

using fake::AuthMode;
using fake::FakeRegistry;
using fake::FakeRegistryOptions;
using testing::MakeTestImage;
using testing::TempDir;

// A registry over TLS from a test CA, with token authentication.
class TokenRegistryTest : public ::testing::Test {
 protected:
  // The order is fixed by the files: the CA and server certificate must exist before the registry
  // is given their paths, and the transport trusts that same CA.
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(fake::MakeTestCA(dir_.path(), ca_, err)) << err;
    FakeRegistryOptions o;
    o.tls = true;
    o.cert_file = ca_.server_cert;
    o.key_file = ca_.server_key;
    o.auth = AuthMode::kToken;
    // The one account the token server knows. Tests of refusals use another password or none.
    o.users = {{"alice", "s3cret"}};
    registry_ = std::make_unique<FakeRegistry>(o);
    TransportOptions t;
    t.ca_file = ca_.ca_cert;
    transport_ = std::make_shared<Transport>(t);
  }

  // The transport has to be passed along with the credentials, since a default one does not trust
  // the test CA and would fail before signing in.
  remote::Options opts(AuthenticatorPtr auth) const {
    return {remote::WithTransport(transport_), remote::WithAuth(std::move(auth))};
  }

  // Puts the fake registry's host in front, so tests name just the repository and the tag or
  // digest.
  Reference ref(const std::string& s) const {
    auto r = ParseReference(registry_->host() + "/" + s);
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return *r;
  }

  // Declared first and so destroyed last: the certificate files outlive the registry and the
  // transport that were given their paths.
  TempDir dir_;
  fake::TestCA ca_;
  std::unique_ptr<FakeRegistry> registry_;
  std::shared_ptr<Transport> transport_;
};

// A registry whose certificate the run does not trust fails as the
// untrusted kind, which retries stop on, whichever transfer met it.
TEST_F(TokenRegistryTest, AnUntrustedCertificateIsOfItsKind) {
  // Built without a CA file, so the server's certificate leads to no root it knows.
  Transport untrusting;
  HttpRequest req;
  req.url = "https://" + registry_->host() + "/v2/";
  auto resp = untrusting.RoundTrip(Context::Background(), std::move(req));
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), netidle::ErrUntrusted())) << resp.error().Message();
  EXPECT_TRUE(netidle::IsFinal(resp.error()));

  // The counter-check: the same URL works through the trusting transport, so the failure above
  // came from the certificate. ok() here means that some answer arrived, whatever its status.
  HttpRequest trusted;
  trusted.url = "https://" + registry_->host() + "/v2/";
  auto ok = transport_->RoundTrip(Context::Background(), std::move(trusted));
  EXPECT_TRUE(ok.ok()) << ok.error().Message();
}

TEST_F(TokenRegistryTest, TokenDanceThroughCredentialHelperInDockerConfig) {
  auto t = MakeTestImage("layer bytes");
  // Content goes straight into the fake's store, so the requests recorded later all come from the
  // pull.
  registry_->PutBlob(t.config);
  registry_->PutBlob(t.layer);
  registry_->PutManifest("team/app", t.manifest, std::string(media::kOCIManifest), "v1");

  // config.json names a helper for the registry; the helper is a script.
  TempDir home;
  // The script reads the server name and prints a login for it as JSON. The single quotes close
  // around $server so that the shell fills it in.
  home.Write("bin/docker-credential-ztest",
             "#!/bin/sh\nread server\n"
             "echo \"$server\" > \"$(dirname \"$0\")/asked\"\n"
             "echo '{\"ServerURL\":\"'$server'\",\"Username\":\"alice\",\"Secret\":\"s3cret\"}'\n",
             true);
  // The key is the registry's host text exactly as the client will look it up.
  home.Write("docker/config.json", R"({"credHelpers":{")" + registry_->host() + R"(":"ztest"},"auths":{}})");
  // The old PATH stays behind the test directory because the script itself runs dirname.
  testing::ScopedEnv path("PATH", home.path() + "/bin:" + std::getenv("PATH"));
  testing::ScopedEnv cfg("DOCKER_CONFIG", home.path() + "/docker");

  auto img = remote::Image(ref("team/app:v1"),
                           {remote::WithTransport(transport_), remote::WithAuthFromKeychain(DefaultKeychain())});
  ASSERT_TRUE(img.ok()) << img.error().Message();
  auto config = (*img)->RawConfigFile();
  ASSERT_TRUE(config.ok()) << config.error().Message();
  EXPECT_EQ(*config, t.config);

  // The expected course is a request without credentials, a challenge, a Basic sign-in at /token
  // and then the manifest with a Bearer token. The flags are assigned, not accumulated, so they
  // describe the last matching request; an earlier try without a token does no harm.
  bool sawBasicAtToken = false, sawBearerAtManifest = false;
  for (const auto& r : registry_->Requests()) {
    if (r.path == "/token") {
      sawBasicAtToken = r.authorization.rfind("Basic ", 0) == 0;
      // The token is asked for this repository and action. The scope is part of the query, so the
      // record shows it.
      EXPECT_NE(r.query.find("repository:team/app:pull"), std::string::npos) << r.query;
    }
    if (r.path == "/v2/team/app/manifests/v1") sawBearerAtManifest = r.authorization.rfind("Bearer ", 0) == 0;
  }
  EXPECT_TRUE(sawBasicAtToken);
  EXPECT_TRUE(sawBearerAtManifest);
}

TEST_F(TokenRegistryTest, WrongCredentialsAndAnonymousAreRefused) {
  // The manifest is stored so that a refusal can only be about credentials; without it a 404 would
  // be possible too.
  registry_->PutManifest("team/app", "{}", std::string(media::kOCIManifest), "v1");
  auto bad = remote::Get(ref("team/app:v1"), opts(Basic("alice", "wrong")));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(IsStatus(bad.error(), 401)) << bad.error().Message();
  EXPECT_EQ(bad.error().Message().find("wrong"), std::string::npos) << "no credential in the text";
  auto anon = remote::Get(ref("team/app:v1"), opts(Anonymous()));
  ASSERT_FALSE(anon.ok());
  // An anonymous caller gets the kind of error that tells a command to suggest signing in, with
  // the status still readable in the text.
  EXPECT_TRUE(IsAuthError(anon.error()));
  EXPECT_NE(anon.error().Message().find("401"), std::string::npos);
}

TEST_F(TokenRegistryTest, PushRoundTripByTagAndDigest) {
  auto t = MakeTestImage(std::string(300000, 'L'));
  auto auth = Basic("alice", "s3cret");
  Status byTag = remote::Write(ref("team/app:v2"), *t.image, opts(auth));
  ASSERT_TRUE(byTag.ok()) << byTag.error().Message();
  // The address of a manifest is the hash of its bytes, so it can be worked out before the push.
  // The second push uses it as its only name, in another repository and with no tag.
  std::string digest = SHA256(t.manifest).String();
  Status byDigest = remote::Write(ref("other/app@" + digest), *t.image, opts(auth));
  ASSERT_TRUE(byDigest.ok()) << byDigest.error().Message();

  // The first element is spelled as std::string because both must have one type for the braced
  // list to work in a range-for.
  for (const std::string& r : {std::string("team/app:v2"), "other/app@" + digest}) {
    auto got = remote::Get(ref(r), opts(auth));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->manifest, t.manifest) << "the bytes pushed are the bytes read";
    EXPECT_EQ(got->descriptor.digest.String(), digest);
    EXPECT_EQ(got->descriptor.media_type, media::kOCIManifest);
  }
  auto img = remote::Image(ref("team/app:v2"), opts(auth));
  ASSERT_TRUE(img.ok());
  auto layers = (*img)->Layers();
  ASSERT_TRUE(layers.ok());
  ASSERT_EQ(layers->size(), 1u);
  auto body = (*layers)[0]->Compressed();
  ASSERT_TRUE(body.ok());
  // The limit of 1 MiB bounds what is held in memory; ReadAll gives an error where a blob does not
  // read back properly.
  auto bytes = ReadAll(**body, 1 << 20);
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  EXPECT_EQ(*bytes, t.layer);

  // A second push finds the blobs and uploads nothing.
  registry_->ClearRequests();
  // A blob upload starts with a POST, while a manifest goes by PUT. A push under a new tag
  // therefore shows no POST at all when the blobs are already there.
  ASSERT_TRUE(remote::Write(ref("team/app:v3"), *t.image, opts(auth)).ok());
  for (const auto& r : registry_->Requests()) EXPECT_NE(r.method, "POST") << r.path;

  // Putting a manifest by a digest it does not have is refused before sending.
  Status wrong = remote::Put(ref("team/app@sha256:" + std::string(64, '0')), t.manifest,
                             std::string(media::kOCIManifest), opts(auth));
  ASSERT_FALSE(wrong.ok());
  // The typed error lets a caller tell a wrong digest from a network or registry failure.
  EXPECT_NE(wrong.error().As<DigestMismatchError>(), nullptr);
}

TEST_F(TokenRegistryTest, ManyThreadsShareOnePool) {
  auto t = MakeTestImage("shared");
  registry_->PutBlob(t.config);
  registry_->PutBlob(t.layer);
  registry_->PutManifest("team/app", t.manifest, std::string(media::kOCIManifest), "v1");
  // Atomic because eight threads add to it. They count successes and leave the checking to the
  // main thread after the joins.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 6; ++j) {
        // Each round signs in and builds an image anew, but transport_ is the same object
        // throughout, so its connections are used from several threads at once.
        auto img = remote::Image(ref("team/app:v1"), opts(Basic("alice", "s3cret")));
        if (img.ok() && (*img)->RawConfigFile().ok()) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Eight threads times six rounds; one failed pull anywhere makes the sum fall short.
  EXPECT_EQ(good.load(), 48);
}

TEST_F(TokenRegistryTest, PushNeedsPushScope) {
  // Uses its own registry, which hands pull tokens to anonymous callers. A sign-in thus succeeds
  // for reading, and the refusal has to come from the missing push right.
  FakeRegistryOptions o;
  o.auth = AuthMode::kToken;
  o.anonymous_pull = true;
  FakeRegistry anon(o);
  auto t = MakeTestImage("x");
  auto r = ParseReference(anon.host() + "/a/b:1");
  ASSERT_TRUE(r.ok());
  Status st = remote::Write(*r, *t.image, {remote::WithAuth(Anonymous())});
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(IsStatus(st.error(), 401)) << st.error().Message();
}

// A fake registry with default options. The tests on it pass neither credentials nor a transport,
// so they exercise the client's defaults.
class PlainRegistryTest : public ::testing::Test {
 protected:
  Reference ref(const std::string& s) const {
    auto r = ParseReference(registry_.host() + "/" + s);
    EXPECT_TRUE(r.ok());
    return *r;
  }
  FakeRegistry registry_;
};

TEST_F(PlainRegistryTest, TagsFollowLinkPagination) {
  // Stored by digest without a tag, so the repository lists just the tags added below.
  std::string digest = registry_.PutManifest("many", "{}", std::string(media::kOCIManifest));
  std::vector<std::string> want;
  // Zero padding makes text order equal number order: t00002 comes before t00010, where t2 would
  // come after t10. The comparison with the returned list depends on order.
  for (int i = 0; i < 2500; ++i) want.push_back(fmt::format("t{:05d}", i));
  registry_.AddTags("many", want, digest);
  auto repo = NewRepository(registry_.host() + "/many");
  ASSERT_TRUE(repo.ok());
  auto tags = remote::List(*repo);
  ASSERT_TRUE(tags.ok()) << tags.error().Message();
  EXPECT_EQ(*tags, want);
  int pages = 0;
  for (const auto& r : registry_.Requests()) pages += r.path == "/v2/many/tags/list";
  // 2500 tags in 25 requests is 100 tags a page, and every page was asked for once.
  EXPECT_EQ(pages, 25);

  // Reaching the cap is an error and not a shortened list, so a caller cannot mistake the first
  // ten pages for all the tags.
  auto capped = remote::List(*repo, {remote::WithPageCap(10)});
  ASSERT_FALSE(capped.ok());
  EXPECT_THAT(capped.error().Message(), ::testing::HasSubstr("10 pages"));

  // Makes the next-page link lead back to a page already read. The client has to notice the
  // repetition itself instead of going round until a cap stops it.
  registry_.RepeatTagLinks(true);
  auto looped = remote::List(*repo);
  ASSERT_FALSE(looped.ok());
  EXPECT_THAT(looped.error().Message(), ::testing::HasSubstr("repeats"));
}

TEST_F(PlainRegistryTest, CorruptedBlobFailsAtTheEndWithDigestMismatch) {
  // Three MiB of input, far more than the 64 KiB buffer used below, so the corruption has to be
  // caught across many reads.
  auto t = MakeTestImage(std::string(3 << 20, 'q'));
  registry_.PutBlob(t.config);
  std::string layer = registry_.PutBlob(t.layer);
  registry_.PutManifest("app", t.manifest, std::string(media::kOCIManifest), "v1");
  // The damage is done after the manifest is stored, so the manifest still names the digest of the
  // good bytes.
  registry_.CorruptBlob(layer);
  auto img = remote::Image(ref("app:v1"));
  ASSERT_TRUE(img.ok()) << img.error().Message();
  auto l = (*img)->LayerByDigest(*NewHash(layer));
  ASSERT_TRUE(l.ok());
  auto r = (*l)->Compressed();
  ASSERT_TRUE(r.ok());
  int64_t before = 0;
  char buf[65536];
  // A default Error means no error and tests false. If the stream ends normally with a read of 0,
  // err stays that way and the assertion after the loop fails.
  Error err;
  while (true) {
    auto n = (*r)->Read(buf, sizeof buf);
    if (!n.ok()) {
      err = n.error();
      break;
    }
    if (*n == 0) break;
    before += static_cast<int64_t>(*n);
  }
  ASSERT_TRUE(err) << "a corrupted blob must not read as good";
  EXPECT_NE(err.As<DigestMismatchError>(), nullptr) << err.Message();
  // A reader has been handed all the bytes before the mismatch is known. Code that streams a blob
  // must not act on the content until the end was reached without an error.
  EXPECT_EQ(before, static_cast<int64_t>(t.layer.size())) << "every byte arrives, the check is at the end";
}

TEST_F(PlainRegistryTest, ManifestDigestsAreChecked) {
  // The config digest names a blob that is not stored. That does not matter, as Get reads the
  // manifest alone.
  std::string raw = R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"a","digest":"sha256:)" + std::string(64, '1') + R"(","size":1},"layers":[]})";
  std::string digest = registry_.PutManifest("app", raw, std::string(media::kOCIManifest), "v1");
  auto ok = remote::Get(ref("app@" + digest));
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->manifest, raw);

  // The registry serves other bytes under the digest asked for.
  std::string other = SHA256("other").String();
  // The name under which the manifest is stored is itself a digest, and not that of the bytes,
  // which plays a registry answering with the wrong content.
  registry_.PutManifest("app", raw, std::string(media::kOCIManifest), other);
  auto bad = remote::Get(ref("app@" + other));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().As<DigestMismatchError>(), nullptr) << bad.error().Message();

  auto missing = remote::Get(ref("app:nope"));
  ASSERT_FALSE(missing.ok());
  // The code comes from the error body the registry sent and the status from HTTP; both are kept
  // on the same error.
  EXPECT_TRUE(HasDiagnostic(missing.error(), "MANIFEST_UNKNOWN"));
  EXPECT_TRUE(IsStatus(missing.error(), 404));

  // The manifest is longer than ten bytes, so it is refused instead of being read in full or cut
  // short.
  auto big = remote::Get(ref("app:v1"), {remote::WithMaxManifestBytes(10)});
  EXPECT_FALSE(big.ok());
}

TEST_F(PlainRegistryTest, IndexPicksThePlatform) {
  auto amd = MakeTestImage("amd");
  auto arm = MakeTestImage("arm64 layer");
  // Both images are stored without tags; the index is the one way to reach them by name.
  for (auto* t : {&amd, &arm}) {
    registry_.PutBlob(t->config);
    registry_.PutBlob(t->layer);
    registry_.PutManifest("multi", t->manifest, std::string(media::kOCIManifest));
  }
  IndexManifest idx;
  idx.media_type = std::string(media::kOCIIndex);
  for (auto [t, arch] : {std::pair{&amd, "amd64"}, std::pair{&arm, "arm64"}}) {
    Descriptor d;
    d.media_type = std::string(media::kOCIManifest);
    // Descriptor and store must agree: the digest is taken from the same manifest text that was
    // put above, and the size is its byte count.
    d.digest = SHA256(t->manifest);
    d.size = static_cast<int64_t>(t->manifest.size());
    d.platform = Platform{"linux", arch, "", "", {}};
    idx.manifests.push_back(d);
  }
  registry_.PutManifest("multi", MarshalIndexManifest(idx), std::string(media::kOCIIndex), "latest");

  // No tag means "latest", which is the index. Without a platform option the linux/amd64 entry is
  // expected, and the digest compared is that of the chosen manifest, not of the index.
  auto def = remote::Image(ref("multi"));
  ASSERT_TRUE(def.ok()) << def.error().Message();
  EXPECT_EQ((*def)->Digest()->String(), SHA256(amd.manifest).String());
  auto a64 = remote::Image(ref("multi"), {remote::WithPlatform(*ParsePlatform("linux/arm64"))});
  ASSERT_TRUE(a64.ok());
  EXPECT_EQ((*a64)->Digest()->String(), SHA256(arm.manifest).String());
  // When no entry fits the platform, the call fails; it does not fall back to the first entry.
  auto none = remote::Image(ref("multi"), {remote::WithPlatform(*ParsePlatform("windows/amd64"))});
  EXPECT_FALSE(none.ok());
  auto index = remote::Index(ref("multi"));
  ASSERT_TRUE(index.ok());
  auto m = (*index)->IndexManifest();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->manifests.size(), 2u);
  // Resolving a digest stops at the index and picks no platform, so the result still covers both
  // images. The comparison needs MarshalIndexManifest to give the same bytes for the same input.
  auto resolved = remote::ResolveDigest(ref("multi"));
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved->Digest(), SHA256(MarshalIndexManifest(idx)).String());
}

// A referrer manifest whose subject is `subject`.
std::string referrerManifest(const std::string& subject, const std::string& artifact_type, const std::string& config) {
  Manifest m;
  m.media_type = std::string(media::kOCIManifest);
  m.artifact_type = artifact_type;
  m.config.media_type = std::string(media::kOCIEmpty);
  m.config.digest = SHA256(config);
  m.config.size = static_cast<int64_t>(config.size());
  Descriptor s;
  s.media_type = std::string(media::kOCIManifest);
  s.digest = *NewHash(subject);
  // The byte count of "{}", the subject manifest used by the caller.
  s.size = 2;
  m.subject = s;
  return MarshalManifest(m);
}

TEST(ReferrersTest, ApiAndTagSchemaFallback) {
  // The same expectations run against a registry with the referrers API and one without, so
  // callers need not know which kind they talk to.
  for (bool api : {true, false}) {
    FakeRegistryOptions o;
    o.referrers_api = api;
    FakeRegistry reg(o);
    std::string subject = reg.PutManifest("app", "{}", std::string(media::kOCIManifest), "v1");
    std::string sig = referrerManifest(subject, "application/vnd.dev.sigstore.bundle.v0.3+json", "{}");
    std::string sbom = referrerManifest(subject, "application/spdx+json", "{}");
    std::string sigDigest = reg.PutManifest("app", sig, std::string(media::kOCIManifest));
    std::string sbomDigest = reg.PutManifest("app", sbom, std::string(media::kOCIManifest));
    if (!api) {
      // Clients that push to such a registry keep the index under the tag.
      IndexManifest idx;
      // The index lists both referrers with their artifact types, so that a client can tell them
      // apart from the descriptors.
      idx.media_type = std::string(media::kOCIIndex);
      for (auto [d, raw, at] : {std::tuple{sigDigest, sig, "application/vnd.dev.sigstore.bundle.v0.3+json"},
                                std::tuple{sbomDigest, sbom, "application/spdx+json"}}) {
        Descriptor desc;
        desc.media_type = std::string(media::kOCIManifest);
        desc.digest = *NewHash(d);
        desc.size = static_cast<int64_t>(raw.size());
        desc.artifact_type = at;
        idx.manifests.push_back(desc);
      }
      // A tag may not hold a colon, so the digest "sha256:<hex>" becomes "sha256-<hex>"; substr(7)
      // drops the seven characters of "sha256:".
      reg.PutManifest("app", MarshalIndexManifest(idx), std::string(media::kOCIIndex),
                      "sha256-" + subject.substr(7));
    }
    auto subjectRef = ParseReference(reg.host() + "/app@" + subject);
    ASSERT_TRUE(subjectRef.ok());
    auto all = remote::Referrers(*subjectRef);
    ASSERT_TRUE(all.ok()) << all.error().Message();
    EXPECT_EQ(all->manifests.size(), 2u) << "api=" << api;
    // In the tag schema the index is a stored document holding both entries, so the filtering by
    // type falls to the client there. The result must be the same as with the API.
    auto sigs = remote::Referrers(*subjectRef, {}, "application/vnd.dev.sigstore.bundle.v0.3+json");
    ASSERT_TRUE(sigs.ok());
    ASSERT_EQ(sigs->manifests.size(), 1u) << "api=" << api;
    EXPECT_EQ(sigs->manifests[0].digest.String(), sigDigest);

    // Nothing attached: an empty index, not an error.
    std::string lonely = reg.PutManifest("app", "[]", std::string(media::kOCIManifest));
    auto none = remote::Referrers(*ParseReference(reg.host() + "/app@" + lonely));
    ASSERT_TRUE(none.ok()) << none.error().Message();
    EXPECT_TRUE(none->manifests.empty());
  }
}

TEST(SignaturesTest, LegacyAttestationImage) {
  FakeRegistry reg;
  std::string subject = reg.PutManifest("app", "{}", std::string(media::kOCIManifest), "v1");
  // The attestation is carried as an ordinary image whose layer is the signed envelope, with the
  // envelope's media type on the layer.
  auto t = MakeTestImage(R"({"payloadType":"application/vnd.in-toto+json","payload":"e30=","signatures":[]})",
                         "application/vnd.dsse.envelope.v1+json");
  reg.PutBlob(t.config);
  reg.PutBlob(t.layer);
  auto repo = NewRepository(reg.host() + "/app");
  ASSERT_TRUE(repo.ok());
  // Builds the tag from the subject's digest with a suffix, so an attestation can be found without
  // asking the registry for a list.
  Reference att = remote::DigestTag(*repo, *NewHash(subject), ".att");
  EXPECT_EQ(att.Tag(), "sha256-" + subject.substr(7) + ".att");
  // Unlike Referrers, which gives an empty index, a missing attestation image is an error here,
  // and the 404 stays visible for callers that treat it as "none".
  auto missing = remote::Signatures(att);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsStatus(missing.error(), 404));

  reg.PutManifest("app", t.manifest, std::string(media::kOCIManifest), att.Tag());
  auto sigs = remote::Signatures(att);
  ASSERT_TRUE(sigs.ok()) << sigs.error().Message();
  ASSERT_EQ(sigs->size(), 1u);
  EXPECT_EQ((*sigs)[0].payload, t.layer);
  EXPECT_EQ((*sigs)[0].descriptor.media_type, "application/vnd.dsse.envelope.v1+json");
  // The third argument is the limit. Ten bytes is less than the payload, so the call fails and
  // does not return a cut-off one.
  EXPECT_FALSE(remote::Signatures(att, {}, 10).ok()) << "payloads are read under a limit";
}

TEST(RedirectTest, CredentialsStayOnTheRegistry) {
  FakeRegistryOptions o;
  o.auth = AuthMode::kBasic;
  o.users = {{"bob", "hunter2"}};
  // This registry demands a login, while the second one below has no accounts and just records
  // what it is sent.
  FakeRegistry reg(o);
  FakeRegistry cdn;  // another origin (another port)
  auto t = MakeTestImage("redirected layer");
  reg.PutBlob(t.config);
  reg.PutBlob(t.layer);
  // The layer has to be on the second registry as well, since the redirected request is answered
  // there.
  cdn.PutBlob(t.layer);
  reg.PutManifest("app", t.manifest, std::string(media::kOCIManifest), "v1");
  reg.RedirectBlobsTo(cdn.base_url());

  auto r = ParseReference(reg.host() + "/app:v1");
  ASSERT_TRUE(r.ok());
  auto img = remote::Image(*r, {remote::WithAuth(Basic("bob", "hunter2"))});
  ASSERT_TRUE(img.ok()) << img.error().Message();
  auto l = (*img)->LayerByDigest(SHA256(t.layer));
  ASSERT_TRUE(l.ok());
  auto body = (*l)->Compressed();
  ASSERT_TRUE(body.ok()) << body.error().Message();
  auto bytes = ReadAll(**body, 1 << 20);
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  EXPECT_EQ(*bytes, t.layer);
  // Without this check the loop below would pass on an empty record, that is, when no redirect was
  // followed.
  ASSERT_FALSE(cdn.Requests().empty());
  for (const auto& req : cdn.Requests()) EXPECT_EQ(req.authorization, "") << "no credentials across origins";
  // Accumulated over the requests, because the first one may go out before the registry has asked
  // for credentials.
  bool registrySawAuth = false;
  for (const auto& req : reg.Requests()) registrySawAuth |= req.authorization.rfind("Basic ", 0) == 0;
  EXPECT_TRUE(registrySawAuth);
}

// A ping that asks for nothing does not prove the registry is open. The client must still react
// when the manifest request itself is challenged, for basic as well as token sign-in.
TEST(AuthTest, OpenPingThenChallengeAndNoUnaskedCredentials) {
  for (AuthMode mode : {AuthMode::kBasic, AuthMode::kToken}) {
    FakeRegistryOptions o;
    o.auth = mode;
    o.open_ping = true;
    o.users = {{"bob", "hunter2"}};
    FakeRegistry reg(o);
    reg.PutManifest("app", "{}", std::string(media::kOCIManifest), "v1");
    auto got = remote::Get(*ParseReference(reg.host() + "/app:v1"), {remote::WithAuth(Basic("bob", "hunter2"))});
    ASSERT_TRUE(got.ok()) << got.error().Message();
  }
  // A registry that never asks never sees the credentials.
  FakeRegistry open;
  // Credentials are given to the call but the registry sends no challenge, so they must stay
  // unused in all requests.
  open.PutManifest("app", "{}", std::string(media::kOCIManifest), "v1");
  ASSERT_TRUE(remote::Get(*ParseReference(open.host() + "/app:v1"), {remote::WithAuth(Basic("bob", "hunter2"))}).ok());
  for (const auto& r : open.Requests()) EXPECT_EQ(r.authorization, "") << r.path;
}

TEST(AuthTest, IdentityTokenUsesTheRefreshGrant) {
  FakeRegistryOptions o;
  o.auth = AuthMode::kToken;
  // The fake accepts this refresh token and has no user accounts set, so the sign-in cannot
  // succeed by name and password.
  o.refresh_tokens = {"rt-1"};
  FakeRegistry reg(o);
  reg.PutManifest("app", "{}", std::string(media::kOCIManifest), "v1");
  AuthConfig idt;
  idt.identity_token = "rt-1";
  auto got = remote::Get(*ParseReference(reg.host() + "/app:v1"), {remote::WithAuth(FromConfig(idt))});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  bool posted = false;
  // The refresh grant is a POST to the token endpoint, so the method and path are enough to
  // recognise it.
  for (const auto& r : reg.Requests()) posted |= r.method == "POST" && r.path == "/token";
  EXPECT_TRUE(posted);
  // A token the server does not know must be refused, and the error must not repeat it, since
  // error texts end up in logs and terminals.
  idt.identity_token = "stale";
  auto refused = remote::Get(*ParseReference(reg.host() + "/app:v1"), {remote::WithAuth(FromConfig(idt))});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message().find("stale"), std::string::npos) << refused.error().Message();
}

// A realm's token goes back to the registry as a header: one with a line
// break (or any byte no header may carry) is refused where it arrives, so
// the registry never sees a header the realm chose.
TEST(AuthTest, ARealmsTokenThatWouldAddHeadersIsRefused) {
  FakeRegistryOptions o;
  o.auth = AuthMode::kToken;
  o.users = {{"bob", "hunter2"}};
  FakeRegistry reg(o);
  reg.PutManifest("app", "{}", std::string(media::kOCIManifest), "v1");
  // The four values are a CR LF pair, a lone line feed, the DEL control byte and bytes outside
  // ASCII. The first two would start a new header line; the others are refused by the same rule.
  for (const std::string token : {"abc\r\nX-Injected: yes", "abc\nX-Injected: yes", "abc\x7f", "caf\xc3\xa9"}) {
    reg.AnswerTokensWith(token);
    // Cleared in each round so that the checks below see just the requests made with this token.
    reg.ClearRequests();
    auto got = remote::Get(*ParseReference(reg.host() + "/app:v1"), {remote::WithAuth(Basic("bob", "hunter2"))});
    ASSERT_FALSE(got.ok()) << token;
    EXPECT_TRUE(Is(got.error(), ErrHeaderValue())) << got.error().Message();
    EXPECT_THAT(got.error().Message(), ::testing::HasSubstr("token response holds a token no header may carry"));
    ASSERT_FALSE(reg.Requests().empty());
    for (const auto& r : reg.Requests()) {
      // No request may carry the token in any shape, not even one cut at the bad byte, and no
      // extra header may show up by name.
      EXPECT_EQ(r.authorization.rfind("Bearer", 0), std::string::npos) << r.path;
      for (const auto& name : r.header_names) EXPECT_NE(name, "X-Injected") << r.path;
    }
  }
}

// A token server that resets every connection is asked three times in
// all: the request the token was for does not ask again for it.
TEST(AuthTest, ATokenServerThatResetsIsAskedThreeTimesInAll) {
  fake::LoopbackAcceptor realm;
  // Each accepted connection is reset at once, so the client never gets an HTTP answer from the
  // token server.
  realm.start([&](int fd, int) { realm.Reset(fd); });
  FakeRegistryOptions o;
  o.auth = AuthMode::kToken;
  o.users = {{"bob", "hunter2"}};
  // The registry's challenge sends the client to this listener for its token.
  o.realm = "http://127.0.0.1:" + std::to_string(realm.port()) + "/token";
  FakeRegistry reg(o);
  reg.PutManifest("app", "{}", std::string(media::kOCIManifest), "v1");
  auto got = remote::Get(*ParseReference(reg.host() + "/app:v1"), {remote::WithAuth(Basic("bob", "hunter2"))});
  ASSERT_FALSE(got.ok());
  // Three connections are the attempts of a single token fetch. If the manifest request retried on
  // top of that, the count would multiply to nine.
  EXPECT_EQ(realm.connections(), 3) << got.error().Message();
  // Without a token nothing is sent in its place; in particular the name and password do not go to
  // the registry.
  for (const auto& r : reg.Requests()) EXPECT_EQ(r.authorization, "") << r.path;
}

TEST(AuthTest, NoCredentialsToAPlainHTTPRealmElsewhere) {
  FakeRegistryOptions o;
  o.auth = AuthMode::kToken;
  o.realm = "http://192.0.2.1/token";  // not loopback: never contacted
  FakeRegistry reg(o);
  // No manifest was stored, as the call has to end at sign-in, before the registry could look for
  // one.
  auto got = remote::Get(*ParseReference(reg.host() + "/app:v1"), {remote::WithAuth(Basic("bob", "hunter2"))});
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().Message(), ::testing::HasSubstr("refusing to send credentials"));
}

TEST(AuthTest, AbsoluteURLsElsewhereGetNoCredentials) {
  FakeRegistryOptions o;
  o.auth = AuthMode::kBasic;
  o.users = {{"bob", "hunter2"}};
  FakeRegistry reg(o);
  FakeRegistry other;
  auto repo = NewRepository(reg.host() + "/app");
  ASSERT_TRUE(repo.ok());
  // A repository transport signs requests for its own registry, yet it also accepts absolute URLs,
  // which may point anywhere.
  auto t = remote::NewRepositoryTransport(*repo, {"pull"}, {remote::WithAuth(Basic("bob", "hunter2"))});
  ASSERT_TRUE(t.ok()) << t.error().Message();
  // The first URL is on the registry itself and the second on another server, both sent through
  // the same transport.
  for (const std::string& url : {reg.base_url() + "/v2/app/_ext/history/v1", other.base_url() + "/v2/"}) {
    HttpRequest req;
    req.url = url;
    auto resp = (*t)->Do(Context::Background(), std::move(req));
    // ok() means an answer came, whatever its status; the first path need not exist on the fake.
    ASSERT_TRUE(resp.ok()) << resp.error().Message();
  }
  ASSERT_FALSE(other.Requests().empty());
  for (const auto& r : other.Requests()) EXPECT_EQ(r.authorization, "");
  // The last request is the one made with the absolute URL. It shows that spelling out the host
  // does not cost a request its credentials on the right registry.
  EXPECT_EQ(reg.Requests().back().authorization.rfind("Basic ", 0), 0u);
}

// Keeps copies of what it is told, in order. The vectors have no lock, so it suits tests that make
// one call at a time.
class recordingObserver : public HttpObserver {
 public:
  void OnRequest(const HttpRequestInfo& r) override { requests.push_back(r); }
  void OnResponse(const HttpResponseInfo& r) override { responses.push_back(r); }
  std::vector<HttpRequestInfo> requests;
  std::vector<HttpResponseInfo> responses;
};

TEST(TransportTest, ObserverSeesMaskedCredentials) {
  FakeRegistryOptions o;
  o.auth = AuthMode::kBasic;
  o.users = {{"bob", "hunter2"}};
  FakeRegistry reg(o);
  reg.PutManifest("app", "{}", std::string(media::kOCIManifest), "v1");
  auto obs = std::make_shared<recordingObserver>();
  TransportOptions to;
  // Installed on the transport, below the sign-in logic, so it is told of requests that carry
  // credentials.
  to.observer = obs;
  auto transport = std::make_shared<Transport>(to);
  auto got = remote::Get(*ParseReference(reg.host() + "/app:v1"),
                         {remote::WithTransport(transport), remote::WithAuth(Basic("bob", "hunter2"))});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_FALSE(obs->requests.empty());
  // Each request must have been reported with its response, a challenged one included.
  ASSERT_EQ(obs->requests.size(), obs->responses.size());
  bool masked = false;
  for (const auto& r : obs->requests) {
    for (const auto& h : r.headers) {
      EXPECT_EQ(h.value.find("Ym9i"), std::string::npos) << "no encoded credential";
      // The scheme stays readable while the value is hidden, so a trace still shows which kind of
      // sign-in was used.
      if (h.name == "Authorization") masked = h.value == "Basic <masked>";
    }
  }
  EXPECT_TRUE(masked);
  EXPECT_EQ(obs->responses.back().status, 200);
}

TEST(TransportTest, CancellationStopsAStreamingRead) {
  FakeRegistry reg;
  // 256 MiB is far more than connection buffers hold, so the transfer is still under way when the
  // cancel comes. int64_t keeps the shift in 64 bits.
  std::string digest = reg.PutSyntheticBlob(int64_t{256} << 20);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The layer is opened by digest without a manifest, so its size has to be given by the caller.
  auto l = remote::Layer(*ParseReference(reg.host() + "/big@" + digest), int64_t{256} << 20,
                         {remote::WithContext(ctx)});
  ASSERT_TRUE(l.ok());
  auto r = (*l)->Compressed();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  char buf[65536];
  // One read succeeds first, which makes sure the cancel meets an open stream and not a request
  // yet to be sent.
  ASSERT_TRUE((*r)->Read(buf, sizeof buf).ok());
  cancel();
  Error err;
  // Data already received may still be handed out after the cancel, so the loop reads on until an
  // error appears. The bound keeps a client that never stops from hanging the test.
  for (int i = 0; i < 100000 && !err; ++i) {
    auto n = (*r)->Read(buf, sizeof buf);
    if (!n.ok()) err = n.error();
    else if (*n == 0) break;
  }
  ASSERT_TRUE(err) << "reading went on after the cancel";
  EXPECT_TRUE(Is(err, Canceled())) << err.Message();
}

TEST(TransportTest, RegistryErrorsAreCappedAndTyped) {
  FakeRegistry reg;
  // A 503 that lasts the three attempts is the answer.
  for (int i = 0; i < kAttempts; ++i) reg.FailPath("/manifests/", 503);
  auto got = remote::Get(*ParseReference(reg.host() + "/app:v1"));
  ASSERT_FALSE(got.ok());
  const RegistryError* e = RegistryErrorOf(got.error());
  ASSERT_NE(e, nullptr);
  // As many failures were injected as there are attempts. The manifest does not exist, so a
  // further request would have brought a 404 in place of this 503.
  EXPECT_EQ(e->status(), 503);
  EXPECT_EQ(e->url(), "http://" + reg.host() + "/v2/app/manifests/v1");
  ASSERT_EQ(e->diagnostics().size(), 1u);
  // The code is taken from the error body the fake sends with an injected failure, so the body of
  // the last attempt was parsed.
  EXPECT_EQ(e->diagnostics()[0].code, "INJECTED");
}

// What the registry is asked again after a 5xx or 429: a GET or PUT, up to
// the three attempts and within the wait a Retry-After may ask; not a POST
// the registry read, nor an answer asking to wait past the stated cap.
TEST(TransportTest, OnlyRepeatableRequestsAreAskedAgainAfterAnAnswer) {
  // One row is a request, the failures queued for its path, and the outcome: the status handed to
  // the caller and how often the registry was asked, the first time included.
  struct Case {
    std::string name, method, path;
    std::vector<std::pair<int, std::string>> failures;  // status, Retry-After
    int wantStatus;
    int wantAsked;
  };
  const std::string manifest = R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"application/vnd.oci.image.config.v1+json","digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","size":2},"layers":[]})";
  // In the second row the 500 and the 429 use up two attempts and the third gets 200, so three
  // requests are counted. In the 61 second row the client does not wait at all: the 429 is
  // returned after one request.
  for (const Case& c : {
           Case{"a GET past one 500", "GET", "/v2/app/manifests/v1", {{500, ""}}, 200, 2},
           Case{"a GET past a 500 and a 429", "GET", "/v2/app/manifests/v1", {{500, ""}, {429, "1"}}, 200, 3},
           Case{"a GET's 500 lasting three attempts", "GET", "/v2/app/manifests/v1",
                {{500, ""}, {500, ""}, {500, ""}}, 500, 3},
           Case{"a wait past the cap", "GET", "/v2/app/manifests/v1", {{429, "61"}}, 429, 1},
           Case{"a PUT of a manifest past one 503", "PUT", "/v2/app/manifests/v2", {{503, ""}}, 201, 2},
           Case{"a POST the registry read", "POST", "/v2/app/blobs/uploads/", {{500, ""}}, 500, 1},
       }) {
    SCOPED_TRACE(c.name);
    FakeRegistry reg;
    reg.PutBlob("{}");
    reg.PutManifest("app", manifest, "application/vnd.oci.image.manifest.v1+json", "v1");
    auto t = remote::NewRepositoryTransport(ParseReference(reg.host() + "/app:v1")->Context(), {"pull", "push"});
    ASSERT_TRUE(t.ok()) << t.error().Message();
    // Queued after the transport was set up, so requests made while setting it up cannot use up a
    // failure meant for the one under test. The record is cleared next for the same reason.
    for (const auto& [status, retryAfter] : c.failures) reg.FailPath(c.path, status, retryAfter);
    reg.ClearRequests();
    HttpRequest req;
    req.method = c.method;
    // A bare path, which the transport completes with its own registry.
    req.url = c.path;
    if (c.method == "PUT") {
      req.headers.push_back({"Content-Type", "application/vnd.oci.image.manifest.v1+json"});
      // The body is kept with the request, so a repeated PUT must send the whole manifest again to
      // earn its 201.
      req.body = manifest;
    }
    auto resp = (*t)->Do(Context::Background(), std::move(req));
    // A 500 or 429 that remains after the attempts is still a response and not an error at this
    // level, which is why the status is checked separately.
    ASSERT_TRUE(resp.ok()) << resp.error().Message();
    EXPECT_EQ(resp->status, c.wantStatus);
    int asked = 0;
    // Counts just the request under test by method and path, leaving aside anything else the
    // client may send.
    for (const auto& q : reg.Requests()) asked += q.method == c.method && q.path == c.path;
    EXPECT_EQ(asked, c.wantAsked);
  }
}

TEST(TransportTest, UnreachableRegistry) {
  // Nothing is expected to listen on port 1, so the connection is refused. The message must name
  // the host and port so a user can see which registry was meant.
  auto got = remote::Get(*ParseReference("127.0.0.1:1/app:v1"));
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().Message(), ::testing::HasSubstr("127.0.0.1:1"));
}

}  // namespace
}  // namespace zolva::oci
