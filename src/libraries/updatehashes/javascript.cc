// The JavaScript run: scoped entries routed elsewhere by .npmrc and entries
// not from the registry are left alone; every other entry is looked up
// under its registry name (an alias under the package it names), and the
// codec edits integrity, download URL and fallback download URL.
#include <set>

#include <fmt/format.h>

#include "base/interrupted.h"
#include "base/gotext.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/helpers.h"
#include "libraries/updatehashes/hash_checks.h"
#include "libraries/updatehashes/internal.h"
#include "libraries/updatehashes/updatehashes.h"

namespace zolva::updatehashes {

namespace {

using internal::logStream;

// Edits one entry: that copy alone where the codec keeps copies of one name
// and version apart (each with a hash of its own), else every entry of the
// name and version, which such codecs hold once.
class entryEditor {
 public:
  explicit entryEditor(jslockfile::Handler& codec)
      : codec_(codec), copies_(dynamic_cast<jslockfile::CopyEditor*>(&codec)) {}

  bool integrity(const jslockfile::Package& p, std::string_view value) {
    return copies_ ? copies_->UpdateCopyIntegrity(p, value) : codec_.UpdateIntegrity(p.LockfileName(), p.Version, value);
  }
  bool resolved(const jslockfile::Package& p, std::string_view url) {
    return copies_ ? copies_->UpdateCopyResolved(p, url) : codec_.UpdateResolved(p.LockfileName(), p.Version, url);
  }
  bool needsFallback(const jslockfile::Package& p) const {
    return copies_ ? copies_->CopyNeedsFallbackTarball(p) : codec_.NeedsFallbackTarball(p.LockfileName(), p.Version);
  }
  bool fallback(const jslockfile::Package& p, std::string_view url) {
    return copies_ ? copies_->SetCopyFallbackTarball(p, url) : codec_.SetFallbackTarball(p.LockfileName(), p.Version, url);
  }

 private:
  jslockfile::Handler& codec_;
  jslockfile::CopyEditor* copies_;
};

// The lockfile entry a package is read from: its copy, or its key and
// version where the codec keeps one entry of them.
std::string entryKey(const jslockfile::Package& p) {
  return p.CopyKey().empty() ? p.LockfileName() + '@' + p.Version : p.CopyKey();
}

// What an entry is given: its integrity and its tarball URL (either empty
// when it keeps its own), or why it is left as it was.
struct entryEdit {
  std::string integrity, url, refusal;
};

// Why an append cannot keep installs of the entry from its own registry
// working: the value it would hold makes its manager refuse that
// registry's tarball, which matches only the entry's own hashes.
std::string ownRefusal(std::string_view own, std::string_view ownFragment, std::string_view registry) {
  std::string held;
  if (jslockfile::SRIFields(own).empty()) {
    held = ownFragment.empty() ? "no hash of its own" : "only the sha1 in its resolved URL";
  } else {
    const std::string_view mine = StrongestAlgorithm(own);
    bool oneAlgorithm = true;
    for (std::string_view token : jslockfile::SRIFields(own))
      oneAlgorithm = oneAlgorithm && token.substr(0, token.find('-')) == mine;
    held = mine.empty()    ? "no hash of a known algorithm"
           : oneAlgorithm ? fmt::format("only a {} hash", mine)
                          : fmt::format("no hash stronger than {}", mine);
  }
  return fmt::format("{}; an added {} would make installs from its own registry fail; --replace rewrites it", held,
                     StrongestAlgorithm(registry));
}

// The append of the registry's hash and tarball URL to an entry, when its
// manager then takes both the registry's tarball and the one of the
// entry's own registry. A URL fragment names one tarball: an entry whose
// manager reads it keeps none.
entryEdit appended(HashCheck check, const jslockfile::Package& p, const jslockregistry::PackageInfo& info) {
  const bool fragments = check == HashCheck::kStrongestAlgorithmAndFragment;
  entryEdit e;
  if (!jslockfile::ContainsSRIHash(p.Integrity, info.Integrity))
    e.integrity = p.Integrity.empty() ? info.Integrity : p.Integrity + " " + info.Integrity;
  e.url = info.TarballURL.empty() && fragments ? p.Resolved : info.TarballURL;
  if (fragments) e.url = std::string(WithoutFragment(e.url));
  const std::string_view held = e.integrity.empty() ? std::string_view(p.Integrity) : e.integrity;
  const std::string_view fragment = fragments ? URLFragment(e.url.empty() ? p.Resolved : e.url) : "";
  const std::string_view ownFragment = fragments ? URLFragment(p.Resolved) : "";
  const Tarball zolvane{jslockfile::SRIFields(info.Integrity), info.Shasum};
  const Tarball own{jslockfile::SRIFields(p.Integrity), ownFragment};
  if (!Accepts(check, held, fragment, own)) {
    e.refusal = ownRefusal(p.Integrity, ownFragment, info.Integrity);
  } else if (!Accepts(check, held, fragment, zolvane)) {
    e.refusal = fmt::format(
        "Zolvane's {} is weaker than its own {}, so installs from Zolvane would fail; --replace rewrites it",
        StrongestAlgorithm(info.Integrity), StrongestAlgorithm(p.Integrity));
  }
  return e;
}

// The registry's hash and tarball URL in place of the entry's.
entryEdit replaced(HashCheck check, const jslockfile::Package& p, const jslockregistry::PackageInfo& info,
                   const jslockfile::ShasumFragmentHandler* fragment) {
  entryEdit e;
  if (std::string value = ReplacedIntegrity(check, info.Integrity); value != p.Integrity) e.integrity = value;
  if (!info.TarballURL.empty())
    e.url = fragment ? fragment->AppendShasumFragment(info.TarballURL, info.Shasum) : info.TarballURL;
  return e;
}

// The row of the format's manager; a format no row names is taken as one
// whose manager checks a single hash, so that an append never guesses.
const ManagerHashCheck& managerCheck(std::string_view format) {
  static constexpr ManagerHashCheck kUnknown{"", HashCheck::kExactlyOne,
                                             "its package manager is not known to take a second hash"};
  const ManagerHashCheck* row = HashCheckOf(format);
  return row ? *row : kUnknown;
}

// The scope when .npmrc sends it to a registry other than the run's.
std::string skippedScope(const jslockfile::Package& p, const Options& opts) {
  if (opts.includeAllScopes) return "";
  std::string scope = jslockfile::PackageScope(p.RegistryQueryName());
  if (scope.empty() || opts.includeScopes.count(scope)) return "";
  auto it = opts.scopeRegistries.find(scope);
  if (it == opts.scopeRegistries.end()) return "";
  ::zolva::Result<URL> u = ParseURL(it->second);
  if (!u.ok() || u->Hostname().empty()) return "";
  if (SameHost(u->Hostname(), opts.registryHost)) return "";
  return scope;
}

// The rewrite as the codec's own reader takes it: it parses, in the format
// it was read in, and lists as many entries as the lockfile did.
Status readsBack(const std::string& path, std::string_view format, std::string_view rewritten, size_t entries) {
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<jslockfile::Handler> fresh, jslockfile::DetectFormat(path, rewritten));
  ZOLVA_RETURN_IF_ERROR(fresh->Parse(rewritten));
  if (fresh->Format() != format) return Errorf("it reads as {}, not {}", fresh->Format(), format);
  auto* every = dynamic_cast<const jslockfile::EveryEntryProvider*>(fresh.get());
  const size_t now = every ? every->EveryEntry().size() : fresh->Packages().size();
  if (now != entries) return Errorf("it lists {} entries, not {}", now, entries);
  return OkStatus();
}

}  // namespace

Outcome RunJS(const Context& ctx, jslockregistry::Client& client, const Options& opts) {
  auto opened = internal::openLockfile<jslockfile::Handler>(opts, &jslockfile::DetectLockfile,
                                                            &jslockfile::DetectFormat);
  if (!opened.ok()) return {std::nullopt, opened.error()};
  const internal::Parsed* parsed = &opened->file;
  jslockfile::Handler& codec = *opened->codec;
  const printable::Writer log = logStream(opts);

  Result result;
  result.Format = std::string(codec.Format());
  result.Replace = opts.replace;
  const HashCheck check = managerCheck(result.Format).check;
  auto* replaceOnly = dynamic_cast<jslockfile::ReplaceOnlyHandler*>(&codec);
  const bool clears = replaceOnly && replaceOnly->ReplaceOnly();
  if (clears || !TakesAnotherHash(check)) {
    if (!opts.replace) log.Printf("Note: {}; switching to replace mode.\n", managerCheck(result.Format).whyReplace);
    if (clears) {
      log << "Note: checksums will be cleared; run your package manager to recompute from your configured registry.\n";
    } else if (!opts.replace) {
      log << "Note: Zolvane's hashes will take the place of the originals; installs must then fetch from Zolvane.\n";
    }
    result.Replace = true;
  }
  const bool replace = result.Replace;
  for (const std::string& url : opts.registryURLs) codec.Sources().AllowOrigin(url);
  // Entries the codec does not rewrite are listed too, to be reported.
  auto* every = dynamic_cast<const jslockfile::EveryEntryProvider*>(&codec);
  const std::vector<jslockfile::Package> packages = every ? every->EveryEntry() : codec.Packages();
  result.TotalPackages = static_cast<int>(packages.size());
  result.SkippedScopes = std::set<std::string>();
  if (opts.verbose) log.Printf("Parsed {} lockfile: {} packages\n", result.Format, packages.size());

  // Entries routed elsewhere by .npmrc, and entries not from the registry,
  // are never asked about: their names may be private. An alias is asked
  // under the name it stands for, never under its own: the registry may
  // give that to another package.
  std::vector<std::string> scopes(packages.size()), refusals(packages.size());
  std::vector<const jslockfile::Package*> lookups(packages.size(), nullptr);
  for (size_t i = 0; i < packages.size(); ++i) {
    const jslockfile::Package& p = packages[i];
    scopes[i] = skippedScope(p, opts);
    if (scopes[i].empty()) refusals[i] = codec.Sources().Refusal(p);
    if (scopes[i].empty() && refusals[i].empty()) lookups[i] = &p;
  }
  // The registry's paths are grouped by scope (unscoped: by name), as a
  // front's rule refuses them; where every entry is of one scope there is
  // nothing else to ask, and its names are the groups, so that a registry
  // gone down is judged as soon as it would be for any lockfile.
  std::vector<std::string> groups(packages.size());
  std::set<std::string> distinct;
  for (size_t i = 0; i < packages.size(); ++i) {
    if (lookups[i] == nullptr) continue;
    const std::string scope = jslockfile::PackageScope(lookups[i]->RegistryQueryName());
    groups[i] = scope.empty() ? lookups[i]->RegistryQueryName() : scope;
    distinct.insert(groups[i]);
  }
  if (distinct.size() == 1)
    for (size_t i = 0; i < packages.size(); ++i)
      if (lookups[i] != nullptr) groups[i] = lookups[i]->RegistryQueryName();
  auto run = internal::prefetchAll<jslockregistry::PackageInfo>(
      ctx, packages.size(), [&](size_t i) { return lookups[i] != nullptr; },
      [&](const Context& c, size_t i) {
        return client.GetPackageInfo(c, lookups[i]->RegistryQueryName(), lookups[i]->Version);
      },
      [&](size_t i) { return lookups[i]->RegistryQueryName() + '@' + lookups[i]->Version; },
      [&](size_t i) { return groups[i]; });
  if (Error stop = RefuseWriteWhenDone(ctx, parsed->path)) return {std::nullopt, stop};
  // A service that answered nothing is reported once; one that stopped
  // answering part way leaves what it answered to be written.
  if (run.stopped && run.answered == 0) return {std::nullopt, Wrap(run.stopped, "stopped looking up packages")};
  result.Stopped = run.stopped;
  const auto& answers = run.answers;

  auto* fragment = dynamic_cast<jslockfile::ShasumFragmentHandler*>(&codec);
  entryEditor edit(codec);
  std::set<std::string> edited;  // entries changed (entryKey)
  std::vector<std::string> missingFallbacks;
  for (size_t i = 0; i < packages.size(); ++i) {
    const jslockfile::Package& p = packages[i];
    ++result.CheckedPackages;
    if (!scopes[i].empty()) {
      ++result.SkippedScopedPackages;
      result.SkippedScopes->insert(scopes[i]);
      if (opts.verbose) {
        log.Printf("  SKIP-SCOPE {}@{} (scope {} configured to a non-Zolvane registry in .npmrc)\n", p.Name,
                           p.Version, scopes[i]);
      }
      continue;
    }
    if (!refusals[i].empty()) {
      result.SkippedSources.push_back({p.Name, p.Version, refusals[i]});
      if (opts.verbose) log.Printf("  SKIP-SOURCE {}@{} ({})\n", p.Name, p.Version, refusals[i]);
      continue;
    }
    if (answers[i].err) {
      ++result.LookupErrors;
      result.Errors.Add(internal::entryError(run.stopped, answers[i].err, fmt::format("{}@{}", p.Name, p.Version)));
      if (opts.verbose) log.Printf("  ERROR {}@{}: {}\n", p.Name, p.Version, answers[i].err.Message());
      continue;
    }
    ++result.LookedUp;
    const jslockregistry::PackageInfo& info = answers[i].value;
    if (!info.Integrity.empty()) {
      // Left whole: a new tarball URL under its old hash would fail as well.
      const entryEdit e = replace ? replaced(check, p, info, fragment) : appended(check, p, info);
      if (!e.refusal.empty()) {
        result.SkippedAppends.push_back({p.Name, p.Version, e.refusal});
        if (opts.verbose) log.Printf("  SKIP-HASH {}@{} ({})\n", p.Name, p.Version, e.refusal);
        continue;
      }
      bool changed = false, integrityWritten = false;
      const bool dropsAHash =
          !e.integrity.empty() &&
          internal::dropsAHash(jslockfile::SRIFields(p.Integrity), jslockfile::SRIFields(e.integrity));
      if (!e.integrity.empty() && edit.integrity(p, e.integrity)) {
        changed = integrityWritten = true;
        if (dropsAHash) ++result.HashesReplaced;
        if (opts.verbose) log.Printf("  {} {}@{}\n", replace ? "REPLACE" : "APPEND", p.Name, p.Version);
      }
      if (!e.url.empty() && edit.resolved(p, e.url)) {
        changed = true;
        if (!integrityWritten && opts.verbose) log.Printf("  RESOLVE {}@{}\n", p.Name, p.Version);
      }
      if (changed) {
        edited.insert(entryKey(p));
        ++result.UpdatedPackages;
      } else if (edited.count(entryKey(p))) {
        // One entry under two names (pnpm's alias beside its package): the
        // edit of the first changed it for both.
        ++result.UpdatedPackages;
        if (dropsAHash) ++result.HashesReplaced;
        if (opts.verbose) log.Printf("  {} {}@{}\n", replace ? "REPLACE" : "APPEND", p.Name, p.Version);
      } else {
        ++result.AlreadyCurrent;
        if (opts.verbose) {
          log.Printf("  SKIP  {}@{} {}\n", p.Name, p.Version,
                             replace ? "(already has Zolvane integrity)" : "(Zolvane hash already present)");
        }
      }
      continue;
    }
    ++result.NotInZolvane;
    if (!edit.needsFallback(p)) continue;
    if (opts.fallbackRegistryURL.empty()) {
      missingFallbacks.push_back(fmt::format("{}@{}", p.Name, p.Version));
      continue;
    }
    auto [url, valid] = jslockfile::FallbackTarballURL(opts.fallbackRegistryURL, p.RegistryQueryName(), p.Version);
    if (!valid) {
      result.Errors.Add(Errorf("{}@{}: package name failed npm validation; skipping fallback URL synthesis",
                                     p.Name, p.Version));
      continue;
    }
    if (!edit.fallback(p, url)) continue;
    ++result.FallbackApplied;
    if (jslockfile::IsZvrTarballURL(p.Resolved)) {
      ++result.StaleZvrReplaced;
      log.Printf("  WARN  {}@{} had a Zolvane URL but is no longer in Zolvane; replaced with {}\n", p.Name,
                         p.Version, url);
    } else if (opts.verbose) {
      log.Printf("  FALLBACK {}@{} -> {}\n", p.Name, p.Version, url);
    }
  }

  if (!missingFallbacks.empty()) {
    return {result, Errorf("{} package(s) not in Zolvane Libraries require a fallback registry URL but "
                           "--fallback-registry-url was not set:\n  {}\nRe-run with --fallback-registry-url=<url> "
                           "(e.g. your private registry, or https://registry.npmjs.org if you trust those packages)",
                           missingFallbacks.size(), gotext::Join(missingFallbacks, "\n  "))};
  }
  if (result.UpdatedPackages == 0 && result.FallbackApplied == 0) return {result, Error()};
  auto bytes = codec.Marshal();
  if (!bytes.ok()) return {result, Wrap(bytes.error(), "failed to marshal lockfile")};
  // What the codec's own reader could not read is never written.
  if (Status back = readsBack(parsed->path, codec.Format(), *bytes, packages.size()); !back.ok()) {
    return {result, Wrapf(back.error(), "the rewritten {} does not read back, nothing was written", parsed->path)};
  }
  Status written = internal::diffAndWrite(ctx, opts, parsed->path, parsed->bytes, *bytes, &result);
  return {result, written.ok() ? Error() : written.error()};
}

}  // namespace zolva::updatehashes
