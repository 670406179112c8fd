// verify-probe: a test-only driver over the verification engine and the
// libraries registry client, one JSON object per line on standard output.
//
//   verify-probe [flags] signature FILE
//   verify-probe [flags] fetch npm NAME VERSION
//   verify-probe [flags] fetch python NAME VERSION FILE_NAME
//   verify-probe [flags] fetch maven GROUP ARTIFACT VERSION FILE_NAME
//   verify-probe [flags] fetch-many npm LIST        (lines "NAME VERSION", --threads N)
//   verify-probe [flags] attest npm NAME VERSION --out DIR [--provenance FILE]...
//   verify-probe [flags] attest python NAME VERSION WHEEL --out DIR [--sbom FILE] [--signature-bundle FILE]
//   verify-probe [flags] attest maven GROUP ARTIFACT VERSION JAR --out DIR
//   verify-probe [flags] sniff FILE
//   verify-probe [flags] pep740 PROVENANCE WHEEL
//
// Flags: --registry URL, --token T, --identity SAN, --issuer URL,
// --trusted-root FILE (the pinned root.json of the TUF repository that
// ZOLVA_SIGSTORE_TUF_URL names), --verbose, --threads N.
#include <atomic>
#include <mutex>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "base/file_hash.h"
#include "base/files.h"
#include "base/json.h"
#include "libraries/ecosystems/client.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/settings.h"
#include "oci/transport.h"
#include "signin/tokens/credential_provider.h"
#include "sigstore/settings.h"
#include "sigstore/verify.h"

namespace {

using json = nlohmann::json;
using namespace zolva;

// args holds whatever is not a flag, command word included, so the size checks in the handlers
// count it: "fetch npm NAME VERSION" makes four entries.
struct Flags {
  std::string registry, token, identity, issuer, trusted_root, out;
  std::vector<std::string> provenance;
  std::string sbom, signature_bundle;
  bool verbose = false;
  int threads = 16;
  std::vector<std::string> args;
};

// dump() without an indent escapes line breaks inside strings, so an object stays on one line
// whatever text it carries. The flush hands each line to the reader at once.
void emit(const json& j) { std::cout << j.dump() << "\n" << std::flush; }

// Returns the exit status as well as printing, so a handler can end with "return fail(...)". The
// error goes to standard output as JSON, where a caller finds it among the other lines.
int fail(const std::string& message) {
  emit({{"error", message}});
  return 1;
}

// A word that matches no flag becomes a positional, so flags may stand before, between or after
// them, and an unknown "--x" is kept as a positional too. A repeated flag overwrites its earlier
// value, which the tests use to replace a default; --provenance collects instead. Gives false when
// a value is missing or no positional is left.
bool parse(int argc, char** argv, Flags& f) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i onto the value, so the loop's own ++i then steps past it. The next word is taken as
    // it stands, even when it begins with dashes.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string tmp;
    if (a == "--registry") {
      if (!value(f.registry)) return false;
    } else if (a == "--token") {
      if (!value(f.token)) return false;
    } else if (a == "--identity") {
      if (!value(f.identity)) return false;
    } else if (a == "--issuer") {
      if (!value(f.issuer)) return false;
    } else if (a == "--trusted-root") {
      if (!value(f.trusted_root)) return false;
    } else if (a == "--out") {
      if (!value(f.out)) return false;
    } else if (a == "--provenance") {
      if (!value(tmp)) return false;
      f.provenance.push_back(tmp);
    } else if (a == "--sbom") {
      if (!value(f.sbom)) return false;
    } else if (a == "--signature-bundle") {
      if (!value(f.signature_bundle)) return false;
    } else if (a == "--threads") {
      if (!value(tmp)) return false;
      // atoi gives 0 for text that is no number, and max lifts it to 1, so fetchMany has at least
      // one worker: "8" gives 8, "0" and "-4" give 1.
      f.threads = std::max(1, std::atoi(tmp.c_str()));
    } else if (a == "--verbose") {
      f.verbose = true;
    } else {
      f.args.push_back(a);
    }
  }
  // main reads args[0] without a further check, so an empty list has to be refused here.
  return !f.args.empty();
}

// Shared by the handlers. The verifier and client are held by shared_ptr because the analyzer
// built in engine() receives the same two objects that the handlers call directly.
struct Setup {
  analyzer::VerifySettings settings = analyzer::DefaultVerifySettings();
  std::shared_ptr<sigstore::SigstoreVerifier> verifier;
  std::shared_ptr<ecosystems::EcosystemsProxyClient> client;
};

// An empty flag leaves the default in place. The trust settings must be complete before the
// verifier is constructed from them, so the overrides come first.
Setup setUp(const Flags& f) {
  Setup s;
  sigstore::TrustSettings trust = sigstore::DefaultTrustSettings();
  if (!f.trusted_root.empty()) trust.initial_root_file = f.trusted_root;
  if (!f.identity.empty()) {
    trust.default_identity = f.identity;
    // The identity is set twice on purpose: fetchMany and wheelVerifier pass the per-ecosystem
    // value to the verifier explicitly, so changing only the trust default would not reach those
    // calls. The issuer below follows the same pattern.
    s.settings.npm.identity = s.settings.python.identity = s.settings.java.identity = f.identity;
  }
  if (!f.issuer.empty()) {
    trust.default_issuer = f.issuer;
    s.settings.npm.issuer = s.settings.python.issuer = s.settings.java.issuer = f.issuer;
  }
  s.verifier = std::make_shared<sigstore::SigstoreVerifier>(trust);
  ecosystems::ClientOptions o;
  o.base_url = f.registry.empty() ? s.settings.registry_url : f.registry;
  o.credentials = credentials::CreateDefaultCredentialProvider(f.token, "", false, f.verbose, "", {});
  o.verbose = f.verbose;
  o.transport = std::make_shared<oci::Transport>();
  s.client = std::make_shared<ecosystems::EcosystemsProxyClient>(std::move(o));
  return s;
}

// Warnings are printed as they are raised, while log text waits for flushLog. A warning raised
// during a fetch therefore stands before the line that reports its outcome.
std::unique_ptr<analyzer::Analyzer> engine(const Flags& f, const Setup& s) {
  return analyzer::NewAnalyzer({analyzer::WithVerbose(f.verbose), analyzer::WithVerifier(s.verifier),
                                analyzer::WithEcosystemsClient(s.client),
                                analyzer::WithWarnOut([](const std::string& w) { emit({{"warning", w}}); })});
}

// Gathers the whole log into one object and prints nothing when it is empty, so a quiet run keeps
// a single result line. signature and fetch call it before their result, attest after its
// published lines.
void flushLog(analyzer::Analyzer& a) {
  std::ostringstream log;
  (void)a.FlushAnalysis(log);
  if (!log.str().empty()) emit({{"log", log.str()}});
}

// No files become JSON null, not an object of empty fields. Assigning a key to a null json value
// turns it into an object, so fetch can still add "cleanedUp" to it.
json filesJSON(const std::optional<ecosystems::SignatureFiles>& f) {
  if (!f) return nullptr;
  return {{"sigPath", f->SigPath},       {"certPath", f->CertPath},
          {"bundlePath", f->BundlePath}, {"bundleURL", f->BundleURL},
          {"found", f->FoundSignatures}, {"source", f->SignatureSource}};
}

// Files and error are reported side by side, so a run that saved something and then failed shows
// both. The "error" key is present only when there is one.
json publishedJSON(const ecosystems::Published& p) {
  json files = json::array();
  for (const auto& d : p.files) files.push_back({{"kind", d.Kind}, {"path", d.Path}, {"url", d.URL}, {"trusted", d.Trusted}});
  json out = {{"files", files}};
  if (p.error) out["error"] = p.error.Message();
  return out;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back:
// "dist/p.whl" and "p.whl" both give "p.whl".
std::string base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The exit status stays 0 when verification fails; the verdict is in the printed result, so
// callers have to read that.
int signature(const Flags& f, const Setup& s) {
  if (f.args.size() != 2) return fail("usage: signature FILE");
  auto a = engine(f, s);
  analyzer::Result r;
  a->performSignatureVerification(Context::Background(), f.args[1], r);
  flushLog(*a);
  emit({{"result", analyzer::ToJSON(r)}});
  return 0;
}

int fetch(const Flags& f, const Setup& s) {
  const auto& g = f.args;
  auto a = engine(f, s);
  Context ctx = Context::Background();
  // Starts out as the usage error. Arguments that fit none of the three shapes below leave it
  // untouched and go out through the ordinary error branch.
  zolva::Result<std::optional<ecosystems::SignatureFiles>> got = NewError("usage: fetch npm|python|maven ...");
  if (g.size() == 4 && g[1] == "npm") got = s.client->FetchNpmProvenanceFiles(ctx, g[2], g[3], a->sinks());
  if (g.size() == 5 && g[1] == "python") got = s.client->FetchPythonProvenanceFiles(ctx, g[2], g[3], g[4], a->sinks());
  if (g.size() == 6 && g[1] == "maven") got = s.client->FetchMavenSignatures(ctx, g[2], g[3], g[4], g[5], a->sinks());
  // Flushed before the outcome is examined, so success and failure both carry their log.
  flushLog(*a);
  if (!got.ok()) {
    bool denied = Is(got.error(), ecosystems::ErrRegistryAccessDenied());
    // g.back() is the version for npm and the file name for python and maven. It exists even on a
    // usage error, since parse refuses an empty list.
    emit({{"error", got.error().Message()}, {"accessDenied", denied}, {"latched", a->recordRunErr(got.error())},
          {"category", a->categorizeVerificationError(got.error(), g.back()).Type}});
    return 1;
  }
  json files = filesJSON(*got);
  std::string bundle = *got ? (*got)->BundlePath : "";
  // The text has to be read before the cleanup below removes the file. A failed read yields an
  // empty string and does not stop the command.
  if (!bundle.empty()) files["bundle"] = files::ReadFile(bundle, files::Confinement::OwnTemporary()).value_or("");
  s.client->CleanupSignatureFiles(*got, a->sinks());
  // Looks at the disk after the cleanup. With no bundle path there is nothing to remove, and the
  // answer is true.
  files["cleanedUp"] = bundle.empty() || !files::Exists(bundle);
  emit({{"files", files}});
  return 0;
}

// Fetches and verifies many npm packages at once: the bundle's subject is
// checked against the SHA-512 that follows each name and version.
int fetchMany(const Flags& f, const Setup& s) {
  if (f.args.size() != 3 || f.args[1] != "npm") return fail("usage: fetch-many npm LIST");
  std::ifstream in(f.args[2]);
  std::vector<std::array<std::string, 3>> items;
  // Three words make an item and line breaks count as plain blanks; a tail of fewer than three
  // words is dropped.
  std::string name, version, sha512;
  while (in >> name >> version >> sha512) items.push_back({name, version, sha512});
  // next is the shared cursor: each next++ hands one index to exactly one worker, with no lock.
  // Every worker also draws one index past the end before stopping, so 24 items on 8 threads leave
  // it at 32.
  std::atomic<size_t> next{0}, ok{0}, failed{0};
  std::mutex mu;
  std::string first_error;
  // The mutex guards first_error, which several workers may want to set; the counter is atomic by
  // itself. "First" means first to arrive, not first in the list.
  auto note = [&](const std::string& e) {
    std::lock_guard<std::mutex> lock(mu);
    if (first_error.empty()) first_error = e;
    ++failed;
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < f.threads; ++t) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < items.size(); i = next++) {
        auto files = s.client->FetchNpmProvenanceFiles(Context::Background(), items[i][0], items[i][1]);
        if (!files.ok()) {
          note(files.error().Message());
          continue;
        }
        auto v = s.verifier->VerifyAttestationWithIdentity(Context::Background(), (*files)->BundlePath,
                                                           s.settings.npm.identity, s.settings.npm.issuer,
                                                           items[i][2], "sha512");
        // A package counts as verified only when there is a result, it says Verified and the call
        // gave no error.
        if (v.result && v.result->Verified && !v.error) {
          ++ok;
        } else {
          // Prefers the call's own error, then the one inside the result, then a fixed text when
          // there is neither.
          note(v.error ? v.error.Message() : v.result ? v.result->Error.Message() : "no result");
        }
        // Runs after a good or a bad verdict alike, and only once verification has finished with
        // BundlePath.
        s.client->CleanupSignatureFiles(*files);
      }
    });
  }
  // The workers hold references to the locals above, so they must end before this function
  // returns. Joining also makes it right to read first_error below without the mutex.
  for (auto& w : workers) w.join();
  json out = {{"verified", ok.load()}, {"failed", failed.load()}};
  if (!first_error.empty()) out["firstError"] = first_error;
  emit(out);
  return failed == 0 ? 0 : 1;
}

// The callback copies the digest but keeps a reference to the Setup, which must outlive it; main's
// Setup lives until the command returns.
ecosystems::ProvenanceVerifier wheelVerifier(const Setup& s, const std::string& sha256) {
  return [&s, sha256](const Context& ctx, const std::string& bundle) -> Status {
    auto got = s.verifier->VerifyAttestationWithIdentity(ctx, bundle, s.settings.python.identity,
                                                         s.settings.python.issuer, sha256, "sha256");
    if (got.error) return got.error;
    if (!got.result || !got.result->Verified) {
      // An unverified result never becomes OkStatus: its own error is passed on when set,
      // otherwise a general one.
      return got.result && got.result->Error ? got.result->Error : NewError("PEP 740 attestation did not verify");
    }
    return OkStatus();
  };
}

// Status 1 stands for bad usage, a file that could not be hashed or a bundle that could not be
// downloaded. An error inside a published object is printed but leaves the status at 0.
int attest(const Flags& f, const Setup& s) {
  const auto& g = f.args;
  if (f.out.empty()) return fail("attest needs --out DIR");
  auto a = engine(f, s);
  Context ctx = Context::Background();
  if (g.size() == 4 && g[1] == "npm") {
    std::vector<std::string> provenances;
    // An unreadable file becomes an empty entry, so the list is empty, and the registry asked for
    // a bundle, only when no --provenance was given.
    for (const std::string& p : f.provenance) provenances.push_back(files::ReadFile(p, files::Confinement::OwnTemporary()).value_or(""));
    if (provenances.empty()) {
      auto bundle = s.client->FetchNpmSLSABundle(ctx, g[2], g[3]);
      if (!bundle.ok()) return fail(bundle.error().Message());
      provenances.push_back(*bundle);
    }
    // One output line per provenance, in flag order. They share one output directory, so a later
    // one can collide with what an earlier one saved.
    for (const std::string& p : provenances) emit(publishedJSON(s.client->FetchNpmAttestations(ctx, g[2], g[3], f.out, p, a->sinks())));
  } else if (g.size() == 5 && g[1] == "python") {
    // The digest comes from the local wheel and serves twice: as the input's ArtifactSHA256 and,
    // through wheelVerifier, as the subject the provenance must name.
    auto sum = files::SHA256HexOfFile(g[4], files::Confinement::OwnTemporary());
    if (!sum.ok()) return fail(sum.error().Message());
    ecosystems::PythonAttestationInput in;
    in.OutputDir = f.out;
    in.ArtifactSHA256 = *sum;
    if (!f.sbom.empty()) in.SBOM = files::ReadFile(f.sbom, files::Confinement::OwnTemporary()).value_or("");
    if (!f.signature_bundle.empty()) in.SignatureBundle = files::ReadFile(f.signature_bundle, files::Confinement::OwnTemporary()).value_or("");
    in.VerifyProvenance = wheelVerifier(s, *sum);
    emit(publishedJSON(s.client->FetchPythonAttestations(ctx, g[2], g[3], base(g[4]), in, a->sinks())));
  } else if (g.size() == 6 && g[1] == "maven") {
    auto sum = files::SHA256HexOfFile(g[5], files::Confinement::OwnTemporary());
    if (!sum.ok()) return fail(sum.error().Message());
    emit(publishedJSON(s.client->FetchMavenAttestations(ctx, g[2], g[3], g[4], base(g[5]), f.out, *sum, a->sinks())));
  } else {
    return fail("usage: attest npm|python|maven ...");
  }
  flushLog(*a);
  return 0;
}

// The detector's messages are collected through the callback and printed inside the same object as
// the verdict, so this command emits one line.
int sniff(const Flags& f) {
  if (f.args.size() != 2) return fail("usage: sniff FILE");
  json lines = json::array();
  bool bundle = ecosystems::isSignatureBundle(f.args[1], [&](const std::string& l) { lines.push_back(l); });
  emit({{"signatureBundle", bundle}, {"log", lines}});
  return 0;
}

// Builds no analyzer, so there is no log line: the output is either {"verified": true} or one
// error. The wheel's digest is needed first, since the callback compares the attestation with it.
int pep740(const Flags& f, const Setup& s) {
  if (f.args.size() != 3) return fail("usage: pep740 PROVENANCE WHEEL");
  auto sum = files::SHA256HexOfFile(f.args[2], files::Confinement::OwnTemporary());
  if (!sum.ok()) return fail(sum.error().Message());
  auto st = ecosystems::verifyPEP740(Context::Background(), f.args[1], wheelVerifier(s, *sum));
  if (!st.ok()) return fail(st.error().Message());
  emit({{"verified", true}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Flags f;
  if (!parse(argc, argv, f)) return fail("usage: verify-probe [flags] signature|fetch|fetch-many|attest|sniff|pep740 ...");
  // Runs before the command is looked up, so the verifier and client exist even for sniff, which
  // uses neither.
  Setup s = setUp(f);
  const std::string& cmd = f.args[0];
  if (cmd == "signature") return signature(f, s);
  if (cmd == "fetch") return fetch(f, s);
  if (cmd == "fetch-many") return fetchMany(f, s);
  if (cmd == "attest") return attest(f, s);
  if (cmd == "sniff") return sniff(f);
  if (cmd == "pep740") return pep740(f, s);
  return fail("unknown command " + cmd);
}
