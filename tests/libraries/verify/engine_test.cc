// The engine's records, log, latch, signature sentences, merge rules and
// error categories.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/idle_deadline.h"
#include "libraries/ecosystems/client.h"
#include "libraries/verify/analyzer.h"
#include "sigstore/verify.h"

namespace {

using namespace zolva;
using namespace zolva::analyzer;
using Result = zolva::analyzer::Result;

// Answers every signature check with a fixed outcome and counts the calls.
class StubVerifier : public sigstore::Verifier {
 public:
  explicit StubVerifier(bool verified) : verified_(verified) {}
  // Attestation checks get an empty outcome and leave the counter and verified_ out of it.
  sigstore::Outcome VerifyAttestationWithIdentity(const Context&, const std::string&, const std::string&,
                                                  const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  // A refusal travels inside the result, as Verified false with a digest mismatch; the second
  // member of the outcome stays empty, as for a check that ran to its end.
  sigstore::Outcome VerifySignature(const Context&, const std::string&, const std::string&,
                                    const std::string&) override {
    ++calls;
    sigstore::Result r = sigstore::NewResult();
    r.Verified = verified_;
    if (!verified_) r.Error = sigstore::ErrArtifactDigestMismatch();
    return {r, {}};
  }
  // Forwarding drops the last two arguments, so both signature calls share one answer and one
  // counter.
  sigstore::Outcome VerifySignatureWithIdentity(const Context& c, const std::string& a, const std::string& s,
                                                const std::string& cert, const std::string&,
                                                const std::string&) override {
    return VerifySignature(c, a, s, cert);
  }
  int calls = 0;

 private:
  bool verified_;
};

// Only the sentence varies, because the tests below drive the merge rules and the predicates
// through Details.
VerificationMethod method(std::string details) { return {"t", "local", "p", std::move(details)}; }

// The merged record starts from the result found by kind; the signature result adds its methods
// only when no method of the kind worked.
TEST(VerifyEngine, MergeKeepsWorkingMethodsOrPrependsTheSignature) {
  Result sig;
  sig.VerificationMethods = {method("Signature verification error: no signature file(s) found for app.jar")};
  // In the first row "Java failed" and the signature sentence both go, as "Maven coordinates
  // matched" worked. The last row is the exception: the mismatch sentence counts as a failure, yet
  // the missing signature is not put in front of it.
  struct Case {
    const char* name;
    std::vector<std::string> kind_methods;
    std::vector<std::string> want;
  } cases[] = {
      {"a working method drops the failures and the signature", {"Java failed", "Maven coordinates matched"},
       {"Maven coordinates matched"}},
      {"all failed: signature first", {"remote error"},
       {"Signature verification error: no signature file(s) found for app.jar", "remote error"}},
      {"no methods: signature alone", {}, {"Signature verification error: no signature file(s) found for app.jar"}},
      {"a provenance mismatch hides the missing signature", {std::string(kProvenanceMismatchSentence)},
       {std::string(kProvenanceMismatchSentence)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result kind;
    kind.Details = "by kind";
    for (const auto& d : c.kind_methods) kind.VerificationMethods.push_back(method(d));
    auto merged = mergeVerificationMethods(sig, kind);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->Details, "by kind");
    std::vector<std::string> got;
    for (const auto& m : merged->VerificationMethods) got.push_back(m.Details);
    EXPECT_EQ(got, c.want);
  }
  // Without a result by kind, the signature result stands alone.
  EXPECT_EQ(mergeVerificationMethods(sig, std::nullopt)->VerificationMethods.size(), 1u);
  Result kind;
  kind.Details = "unchanged";
  // A signature result without methods leaves the other one as it was.
  EXPECT_EQ(mergeVerificationMethods(Result{}, kind)->Details, "unchanged");
}

TEST(VerifyEngine, FailureSentences) {
  // The error text selects the sentence. "no signature files found remotely" is recognised and may
  // carry the remote text after it, while "no signature file(s) found" is not and is passed on
  // behind a general prefix.
  struct Case {
    std::string error, remote, want;
  } cases[] = {
      {"no signature files found remotely for x", "", "Signature file(s) not found"},
      {"no signature files found remotely for x", "boom", "Signature file(s) not found, remote verification: boom"},
      {"failed to fetch remote signature files: x", "", "Failed to download signature files from remote repository"},
      {"bundle verification failed", "", "Signature verification failed: signature exists but validation failed"},
      {"artifact does not match the digest signed by the bundle", "",
       "Signature verification failed: bundle hash does not match artifact"},
      {"", "", "Signature verification failed with unknown error"},
      {"no signature file(s) found for app.jar", "", "Signature verification error: no signature file(s) found for app.jar"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatVerificationError(c.error, c.remote), c.want) << c.error;
  // The remote formatter turns a bundle mismatch into the provenance sentence, where the local one
  // above speaks of a failed signature. An empty text drops the colon and tail.
  EXPECT_EQ(formatRemoteVerificationError("bundle hash does not match artifact"), kProvenanceMismatchSentence);
  EXPECT_EQ(formatRemoteVerificationError(""), "Signature files found remotely but verification failed");
  EXPECT_EQ(formatRemoteVerificationError("x"), "Signature files found remotely but verification failed: x");
  // The predicates classify a method by its sentence, so rewording one of the formatted sentences
  // also affects the merge and must be matched here.
  EXPECT_TRUE(isFailedVerificationMethod(method(std::string(kProvenanceMismatchSentence))));
  EXPECT_TRUE(isNoSignatureFoundMethod(method("Signature file(s) not found")));
  EXPECT_FALSE(isFailedVerificationMethod(method("Signature verified successfully")));
}

// The handler combines the result with facts stored on the analyzer. The same result goes in
// twice, and only the stored facts change between the calls.
TEST(VerifyEngine, RemoteSignatureFailureReadsTheAnalysisFacts) {
  auto a = NewAnalyzer({WithVerifier(std::make_shared<StubVerifier>(false))});
  sigstore::Result r = sigstore::NewResult();
  r.Error = NewError("x");
  r.Details["verification_error"] = std::string("bundle hash does not match artifact");
  r.Details["found_signature_files"] = std::string("not a boolean");  // the wrong type counts as absent
  VerificationMethod m{"signature", "local", "p", ""};
  a->handleVerificationFailure(&r, m);
  // No signature is on record yet, so the text comes from r.Error and the verification_error
  // detail is ignored.
  EXPECT_EQ(m.Details, "Signature verification error: x");
  // With signatures recorded as found remotely, the next call moves the location from local to
  // remote and builds its sentence from verification_error instead of "x".
  a->updateArtifactMetadata([](ArtifactMetadata& md) {
    md.FoundSignatures = true;
    md.SignatureSource = "remote";
  });
  a->handleVerificationFailure(&r, m);
  EXPECT_EQ(m.Location, "remote");
  EXPECT_EQ(m.Details, kProvenanceMismatchSentence);
  // A null result is accepted and still replaces the sentence left in m by the previous call.
  a->handleVerificationFailure(nullptr, m);
  EXPECT_EQ(m.Details, "Signature verification failed: unknown reason");
}

TEST(VerifyEngine, Categories) {
  auto a = NewAnalyzer({WithVerifier(std::make_shared<StubVerifier>(true))});
  // The first two rows are recognised through the wrapping, and their messages leave out the outer
  // text. The others are sorted by wording, where order matters: "no such host after timeout"
  // speaks of two problems and must come out as a timeout.
  struct Case {
    Error err;
    const char* type;
    std::string message;
    bool remediation;
  } cases[] = {
      {Wrap(NewAuthenticationError("authentication required for remote attestation verification"), "outer"),
       "authentication", "authentication required for remote attestation verification", true},
      {Wrap(sigstore::ErrArtifactDigestMismatch(), "verifying"), "provenance",
       "a Zolvane-built version of these coordinates exists, but this artifact is not it", false},
      {NewError("nil certificate provided"), "certificate", "nil certificate provided", true},
      {NewError("dial: no such host after timeout"), "timeout", "dial: no such host after timeout", true},
      {NewError("connection refused"), "network", "connection refused", true},
      {NewError("boom"), "unknown", "boom", false},
  };
  for (const Case& c : cases) {
    VerificationError e = a->categorizeVerificationError(c.err, "app.jar");
    EXPECT_EQ(e.Type, c.type);
    EXPECT_EQ(e.Message, c.message);
    // Only the presence of advice is compared, so its wording can change freely; the mismatch and
    // the unknown error offer none.
    EXPECT_EQ(!e.Remediation.empty(), c.remediation) << c.type;
    EXPECT_EQ(e.Path, "app.jar");
    // No remediation names a flag the command does not have.
    EXPECT_EQ(e.Remediation.find("--remote-timeout"), std::string::npos);
  }
}

TEST(VerifyEngine, LatchKeepsTheFirstAccessDenial) {
  auto a = NewAnalyzer({WithVerifier(std::make_shared<StubVerifier>(true))});
  // An ordinary error returns false and does not occupy the latch, or the denial recorded next
  // could not become the stored one.
  EXPECT_FALSE(a->recordRunErr(NewError("other")));
  Error first = Wrap(ecosystems::ErrRegistryAccessDenied(), "first");
  EXPECT_TRUE(a->recordRunErr(first));
  // The return value tells whether the error judges the run, not whether it was stored: the second
  // denial returns true, but runErr keeps the first.
  EXPECT_TRUE(a->recordRunErr(Wrap(ecosystems::ErrRegistryAccessDenied(), "second")));
  EXPECT_EQ(a->runErr().Message(), first.Message());
  // A service that cannot be reached (judged so by its failures) judges
  // the run as a denial does; one request's failure is its package's.
  auto b = NewAnalyzer({WithVerifier(std::make_shared<StubVerifier>(true))});
  // The text is ordinary, but ErrNoResponse can still be found in the chain. That identity alone
  // must not judge the run.
  const Error refused = WrapText(netidle::ErrNoResponse(), "Failed to connect to 127.0.0.1 port 9");
  EXPECT_FALSE(b->recordRunErr(refused));
  EXPECT_FALSE(b->runJudged());
  // The message is the same as before, so the added ErrOriginFailed is what makes the difference.
  // ErrNoResponse must stay findable through the join, as the next line checks.
  EXPECT_TRUE(b->recordRunErr(WrapText(Join({netidle::ErrOriginFailed(), refused}), refused.Message())));
  EXPECT_TRUE(Is(b->runErr(), netidle::ErrNoResponse()));
  EXPECT_TRUE(b->runJudged());
}

TEST(VerifyEngine, NestedLogsLandWholeAndFlushEmpties) {
  auto parent = NewAnalyzer({WithVerbose(true), WithVerifier(std::make_shared<StubVerifier>(true))});
  parent->printf("parent start\n");
  std::vector<std::unique_ptr<Analyzer>> clones;
  // All clones exist before a thread starts, so the vector does not grow while the workers index
  // it.
  for (int i = 0; i < 2; ++i) clones.push_back(parent->clone());
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) {
    // The loop counter is captured by value because it changes while the threads run. The rest is
    // captured by reference, which holds since the threads are joined in this scope. Each worker
    // writes to its own clone.
    workers.emplace_back([&, i] {
      for (int line = 0; line < 200; ++line) clones[i]->printf("clone {} line {}\n", i, line);
    });
  }
  // Joining first ensures that the logs are complete and no longer written to when the parent
  // copies them.
  for (auto& w : workers) w.join();
  // The clones are appended in reverse, which shows that the log follows the order of the append
  // calls and not that of creation.
  parent->appendAnalysisFrom(*clones[1]);
  parent->appendAnalysisFrom(*clones[0]);
  EXPECT_TRUE(clones[0]->verbose());
  std::ostringstream out;
  ASSERT_TRUE(parent->FlushAnalysis(out).ok());
  const std::string log = out.str();
  EXPECT_EQ(log.find("parent start\nclone 1 line 0\n"), 0u);
  // The last line of clone 1 directly before the first of clone 0 shows that the blocks do not
  // interleave.
  EXPECT_NE(log.find("clone 1 line 199\nclone 0 line 0\n"), std::string::npos);
  std::ostringstream again;
  // Flushing an emptied log succeeds and writes nothing.
  ASSERT_TRUE(parent->FlushAnalysis(again).ok());
  EXPECT_EQ(again.str(), "");
}

TEST(VerifyEngine, SignatureStepWritesToTheLogOnly) {
  const std::string dir = ::testing::TempDir() + "/zolva-sigstep";
  std::filesystem::create_directories(dir);
  const std::string jar = dir + "/app.jar";
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // analyzer looks.
  std::ofstream(jar) << "jar";
  auto stub = std::make_shared<StubVerifier>(true);
  std::vector<std::string> progress;
  auto a = NewAnalyzer({WithVerifier(stub), WithProgressMsg([&](const std::string& p) { progress.push_back(p); }),
                        WithVerbose(true)});
  ::testing::internal::CaptureStdout();
  Result none;
  // A missing signature is no thrown error; it becomes one method entry in the result.
  a->performSignatureVerification(Context::Background(), jar, none);
  ASSERT_EQ(none.VerificationMethods.size(), 1u);
  EXPECT_EQ(none.VerificationMethods[0].Details,
            "Signature verification error: no signature file(s) found for app.jar");
  // The bundle beside the jar is the only change between the two runs. Its content does not
  // matter, as the stub accepts any signature.
  std::ofstream(jar + ".bundle.json") << "{}";
  Result signed_;
  a->performSignatureVerification(Context::Background(), jar, signed_);
  // Fetching the text also ends the capture, so it comes after both runs and covers them together.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(signed_.VerificationCoverage, 100.0);
  EXPECT_EQ(signed_.Details, "Fully verified by Zolvane (signature verified)");
  EXPECT_EQ(signed_.PrimaryMethod, "signature verification");
  EXPECT_EQ(signed_.VerificationMethods[0], (VerificationMethod{"signature", "local", jar, "Signature verified successfully"}));
  // Progress is announced once per run, including the run that found no signature.
  EXPECT_EQ(progress, (std::vector<std::string>{"Verifying signatures", "Verifying signatures"}));
  std::ostringstream log;
  (void)a->FlushAnalysis(log);
  // Both runs share one analyzer, so this log holds the lines of each. The two sentences must
  // follow one another directly.
  EXPECT_NE(log.str().find("Checking for signatures: " + jar + "\nFile verifier available: true\n"), std::string::npos);
  EXPECT_NE(log.str().find("No signature file(s) found for " + jar + "\n"), std::string::npos);
  EXPECT_NE(log.str().find("Found Zolvane signature bundle: " + jar + ".bundle.json\n"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(VerifyEngine, CollectedAttestationsKeepTheFirstOfEachPath) {
  Result r;
  // The path alone is the key: /o/a returns below with another kind and address, and the entry of
  // the outer result must survive.
  r.DownloadedAttestations = {{"sbom", "/o/a", "u1", true}};
  NestedResult n;
  n.DownloadedAttestations = {{"slsa-attestation", "/o/a", "u2", false}, {"sbom", "/o/b", "", true}};
  NestedResult inner;
  inner.DownloadedAttestations = {{"sbom", "/o/c", "", true}};
  // The list stores a copy, so inner has to be filled before this line, and n before it goes into
  // r.
  n.NestedResults = {inner};
  r.NestedResults = {n, NestedResult{}};
  // Four entries over three levels give three paths, outer levels first. The empty nested result
  // adds nothing.
  auto got = CollectDownloadedAttestations(&r);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (DownloadedAttestation{"sbom", "/o/a", "u1", true}));
  EXPECT_EQ(got[1].Path, "/o/b");
  EXPECT_EQ(got[2].Path, "/o/c");
  EXPECT_TRUE(CollectDownloadedAttestations(nullptr).empty());
  // The subject was never set, and a fixed name is still returned.
  EXPECT_EQ(r.Subject(), "materialized-artifacts");
}

}  // namespace
