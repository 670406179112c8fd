// An npm cache counts package by package: every tarball its index lists is
// checked against the registry's SLSA provenance for that name and version,
// one of the declared digests having to be the attested subject.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/gotext.h"
#include "base/taskgroup.h"
#include "libraries/ecosystems/internal.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/probe.h"
#include "libraries/verify/settings.h"

namespace zolva::analyzer {

namespace fs = std::filesystem;

// The index folder itself comes back, not the cache root, so discoverCachedPackages can start its
// walk there. A missing path, or a parent that is a plain file, reads as no cache. Another stat
// failure, such as a denied permission, is told apart as an access error, so a cache that cannot
// be reached is not reported as absent.
zolva::Result<std::string> Analyzer::findNpmCacheDir(const std::string& dir) {
  const std::string index = (fs::path(dir) / "_cacache" / "index-v5").string();
  struct stat st;
  if (::stat(index.c_str(), &st) == 0) return index;
  if (errno == ENOENT || errno == ENOTDIR) return NewError("npm cache not found");
  return Wrap(NewError(std::strerror(errno)), "access cache");
}

// One damaged part does not end the walk: a folder that cannot be listed or a bucket that cannot
// be parsed is passed over and told of only in verbose mode. Only a finished context ends it with
// an error, and then the entries gathered so far are dropped.
zolva::Result<std::vector<npmCacheEntry>> Analyzer::discoverCachedPackages(const Context& ctx, const std::string& index) {
  std::vector<npmCacheEntry> out;
  // Depth first, names of each folder in lexical order.
  std::function<Status(const fs::path&)> walk = [&](const fs::path& dir) -> Status {
    std::error_code ec;
    std::vector<fs::directory_entry> entries = sortedEntries(dir.string(), ec);
    if (ec) {
      if (verbose_) printf("Skipping {}: {}\n", dir.string(), ec.message());
      return OkStatus();
    }
    for (const fs::directory_entry& e : entries) {
      std::error_code type_ec;
      // Links are dropped before the folder test because is_directory follows them: a link to a
      // parent folder would otherwise make the walk recurse without end.
      if (e.is_symlink(type_ec)) continue;
      if (e.is_directory(type_ec)) {
        ZOLVA_RETURN_IF_ERROR(walk(e.path()));
        continue;
      }
      if (ctx.Done()) return ctx.Err();
      auto bucket = parseBucketFile(e.path().string());
      if (!bucket.ok()) {
        if (verbose_) printf("Skipping bucket {}: {}\n", e.path().string(), bucket.error().Message());
        continue;
      }
      for (npmCacheEntry& entry : *bucket) out.push_back(std::move(entry));
    }
    return OkStatus();
  };
  ZOLVA_RETURN_IF_ERROR(walk(index));
  return out;
}

Analysis Analyzer::VerifyNpmCache(const Context& ctx, const std::string& dir) {
  auto index = findNpmCacheDir(dir);
  if (!index.ok()) return {std::nullopt, index.error()};
  auto entries = discoverCachedPackages(ctx, *index);
  if (!entries.ok()) return {std::nullopt, entries.error()};
  return {checkPackages<npmCacheEntry>(ctx, *entries, "No packages found in npm cache",
                                       "Verified {} packages in npm cache ({:.1f}% coverage)",
                                       [&](const Context& c, const npmCacheEntry& e) {
                                         return verifyCacheEntryWithDownload(c, true, e.Package, e.Integrity);
                                       }),
          {}};
}

// Runs check once for each index below n and returns the results in index order, whichever task
// ends first. Each task writes only its own slots of out and ran, so neither vector needs a lock.
std::vector<Result> Analyzer::checkEach(const Context& ctx, size_t n,
                                        const std::function<Result(const Context&, size_t)>& check) {
  std::vector<Result> out(n);
  // Held as char because vector<bool> packs neighbours into one word, and tasks setting adjacent
  // flags at the same time would race.
  std::vector<char> ran(n, 0);
  // A child context lets a verdict stop the remaining checks while ctx stays untouched, so the
  // loop at the end can still tell the caller's own cancellation from this one.
  std::pair<Context, CancelFunc> checking = WithCancel(ctx);
  const CancelFunc& stop = checking.second;
  {
    TaskGroup group(checking.first, maxWorkers_);
    for (size_t i = 0; i < n; ++i) {
      group.Go([&, i](const Context& c) -> Error {
        // A task that starts after the run is judged leaves its slot unrun. The second test, after
        // the check, cancels the tasks still at work. A failed package is told in its Result, so
        // the task itself returns no error.
        if (runJudged()) return {};
        out[i] = check(c, i);
        ran[i] = 1;
        if (runJudged()) stop();
        return {};
      });
    }
    (void)group.Wait();
  }
  // Called on the ordinary path too, so that the child context is released when no verdict
  // cancelled it.
  stop();
  // A package the cancelled context, or the run's verdict, kept from being
  // checked was not judged.
  const Error judged = runJudged() ? runErr() : Error();
  for (size_t i = 0; i < n; ++i) {
    if (ran[i]) continue;
    // The caller's cancellation is named first, then the run's verdict. If n is 5 and the verdict
    // falls after packages 0 and 1, packages 2 to 4 carry the verdict's message and count as
    // undecided, not as failed.
    out[i].Details = ctx.Err() ? ctx.Err().Message() : judged ? judged.Message() : "not checked";
    out[i].Indeterminate = true;
  }
  return out;
}

// Fetches the bundle and writes it to a scratch file for the verifier. When a step fails, path_
// stays empty and the reason is already in out, which callers return as it stands.
Analyzer::ProvenanceBundle::ProvenanceBundle(Analyzer& a, const Context& ctx, const NpmPackageInfo& info, Result& out) {
  const auto& client = a.ecosystemsClient();
  // The size of the answer is unknown before the fetch, so the largest is reserved first and cut
  // down to the real size afterwards.
  auto hold = a.answerBudget_->Reserve(ctx, kAttestationAnswerBytes);
  if (!hold.ok()) {
    out.Details = hold.error().Message();
    out.Indeterminate = true;
    return;
  }
  auto bundle = client->FetchNpmSLSABundle(ctx, info.FullName(), info.Version);
  // The verifier reads the bundle back whole: its bytes stay charged.
  hold->Keep(bundle.ok() ? static_cast<int64_t>(bundle->size()) : 0);
  hold_ = std::move(*hold);
  // Fetch and write failures are joined in one result, so both take the same error path below.
  auto written = bundle.ok() ? a.bundleScratch_->Write(*bundle) : zolva::Result<std::string>(bundle.error());
  if (written.ok()) {
    ecosystems::internal::Say(*client, a.sinks(), "Found remote npm provenance file\n");
    path_ = std::move(*written);
    return;
  }
  const Error& err = written.error();
  a.recordRunErr(err);
  if (a.verbose()) a.printf("Attestation fetch failed for {}@{}: {}\n", info.FullName(), info.Version, err.Message());
  out.Details = err.Message();
  out.VerificationCoverage = 0;
  // Only the answer that no attestation exists settles the matter. Another failure, such as a
  // failed write of the scratch file, leaves the package undecided.
  out.Indeterminate = !Is(err, ecosystems::ErrNoAttestation());
}

Analyzer::ProvenanceBundle::~ProvenanceBundle() {
  if (!path_.empty()) BundleScratch::Remove(path_);
}

// The digest to verify comes from the bundle itself, so the caller must first have matched it to
// what it holds, as verifyPnpmEntry does. Coverage becomes 100 only when the verifier accepts that
// digest under the npm signer.
void Analyzer::verifyAttestedSubject(const Context& ctx, const NpmPackageInfo& info, const std::string& bundle,
                                     const std::string& attested, const std::string& method,
                                     const std::string& verified_details, Result& r) {
  auto sri = parseSRI(attested);
  if (!sri.ok()) {
    r.Details = "parse attestation integrity: " + sri.error().Message();
    return;
  }
  const SignerIdentity signer = DefaultVerifySettings().npm;
  sigstore::Outcome got =
      verifier_->VerifyAttestationWithIdentity(ctx, bundle, signer.identity, signer.issuer, sri->HexDigest, sri->Algo);
  if (got.error) {
    r.Details = got.error.Message();
    return;
  }
  r.PrimaryMethod = method;
  if (got.result && got.result->Verified) {
    r.DownloadedAttestations = downloadNpmAttestationsFromBundle(ctx, info, bundle);
    r.VerificationCoverage = 100;
    r.Details = verified_details;
  } else {
    r.Details = "SLSA attestation verification failed";
  }
}

namespace {

constexpr char kNoClient[] = "authentication required for remote attestation verification";

}  // namespace

// One accepted digest is enough. The integrity text is parsed before the fetch, so a malformed one
// costs no request, and a single bundle serves the tries of all digests.
Result Analyzer::verifyCacheEntryWithDownload(const Context& ctx, bool save, const NpmPackageInfo& info,
                                              const std::string& integrity) {
  Result r;
  r.Coordinates = info.Coordinates();
  if (!ecosystemsClient_) {
    r.Details = kNoClient;
    r.Indeterminate = true;
    return r;
  }
  auto hashes = parseSRIAll(integrity);
  if (!hashes.ok()) {
    r.Details = "parse integrity: " + hashes.error().Message();
    return r;
  }
  if (verbose_) printf("Fetching attestation for {}@{}\n", info.FullName(), info.Version);
  ProvenanceBundle bundle(*this, ctx, info, r);
  if (!bundle) return r;
  const SignerIdentity signer = DefaultVerifySettings().npm;
  std::string last;
  // Digests are tried from the back of the parsed list. With A and B listed, B goes first and its
  // success returns at once; if both fail, last holds the reason for A.
  for (auto h = hashes->rbegin(); h != hashes->rend(); ++h) {
    if (verbose_) printf("Verifying attestation for {}@{} (digest: {})\n", info.FullName(), info.Version, h->HexDigest);
    sigstore::Outcome got = verifier_->VerifyAttestationWithIdentity(ctx, bundle.path(), signer.identity,
                                                                      signer.issuer, h->HexDigest, h->Algo);
    if (got.error) {
      last = got.error.Message();
      if (verbose_) {
        printf("Verification failed for {}@{} (digest: {}): {}\n", info.FullName(), info.Version, h->HexDigest, last);
      }
      continue;
    }
    if (got.result && got.result->Verified) {
      if (verbose_) printf("Verification succeeded for {}@{}: coverage=100%\n", info.FullName(), info.Version);
      // The attestations are read from the scratch file, which the bundle's destructor removes on
      // return, so this has to happen here.
      if (save) r.DownloadedAttestations = downloadNpmAttestationsFromBundle(ctx, info, bundle.path());
      r.VerificationCoverage = 100;
      r.Details = "Verified via SLSA attestation";
      r.PrimaryMethod = "SLSA Attestation";
      return r;
    }
    if (verbose_) {
      printf("Verification completed for {}@{} (digest: {}): coverage=0%\n", info.FullName(), info.Version, h->HexDigest);
    }
    last = "SLSA attestation verification failed";
  }
  r.Details = last;
  r.PrimaryMethod = "SLSA Attestation";
  return r;
}

}  // namespace zolva::analyzer
