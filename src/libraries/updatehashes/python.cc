// The Python run: every entry's files are looked up on the indexes and the
// codec records the registry's hashes for the entries that lack them.
#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/interrupted.h"
#include "libraries/pylockfile/model.h"
#include "libraries/pylockfile/wheel_match.h"
#include "libraries/updatehashes/hash_checks.h"
#include "libraries/updatehashes/updatehashes.h"
#include "libraries/updatehashes/internal.h"

namespace zolva::updatehashes {

namespace {

using internal::logStream;

// Every registry hash is in the entry already, and no registry file is
// listed in the entry under the same name with another URL. A registry file
// without a digest has no hash to be there.
bool allHashesPresent(const std::vector<pylockfile::PyFile>& entry, const std::vector<pylockfile::PyFile>& registry) {
  for (const pylockfile::PyFile& r : registry) {
    if (!pylockfile::HasDigest(r)) continue;
    bool hashFound = false;
    for (const pylockfile::PyFile& e : entry) hashFound = hashFound || e.Hash == r.Hash;
    if (!hashFound) return false;
    if (r.Filename.empty() || r.URL.empty()) continue;
    for (const pylockfile::PyFile& e : entry)
      if (e.Filename == r.Filename && !e.URL.empty() && e.URL != r.URL) return false;
  }
  return true;
}

// The hashes the files hold: a file without a digest holds none.
std::vector<std::string_view> digests(const std::vector<pylockfile::PyFile>& files) {
  std::vector<std::string_view> out;
  for (const pylockfile::PyFile& f : files)
    if (pylockfile::HasDigest(f)) out.push_back(f.Hash);
  return out;
}

// The updated packages (`counted`, of which the codec placed an edit) that
// lost a hash they held, in any of their entries as the rewrite reads back;
// `after` lists the entries in the order of `before`.
int countReplaced(const std::vector<pylockfile::PyPackage>& before, const std::vector<pylockfile::PyPackage>& after,
                  const std::vector<const pylockfile::PyPackage*>& counted, const pylockfile::MarshalReport& report) {
  std::set<std::pair<std::string, std::string>> lost;
  for (size_t i = 0; i < before.size() && i < after.size(); ++i)
    if (internal::dropsAHash(digests(before[i].Files), digests(after[i].Files)))
      lost.insert({pylockfile::NormalizePyPIName(before[i].Name), before[i].Version});
  int replaced = 0;
  for (const pylockfile::PyPackage* p : counted) {
    const bool placed = report.AppliedTo.count({p->Name, p->Version}) > 0;
    if (placed && lost.count({pylockfile::NormalizePyPIName(p->Name), p->Version})) ++replaced;
  }
  return replaced;
}

// The name and version every entry of one package shares (a Pipfile.lock
// lists a package in "default" and in "develop" alike).
std::pair<std::string, std::string> packageKey(const pylockfile::PyPackage& p) {
  return {pylockfile::NormalizePyPIName(p.Name), p.Version};
}

// The packages some entry of which holds no hash of its own (poetry.lock's
// `files = []`, an index that publishes none). An append gives such an
// entry the registry's hash alone, which its manager then holds every
// install to: the file of its own index no longer installs. They are left
// whole, as the JavaScript run leaves its entries with no hash.
std::set<std::pair<std::string, std::string>> hashless(const std::vector<pylockfile::PyPackage>& packages) {
  std::set<std::pair<std::string, std::string>> out;
  for (const pylockfile::PyPackage& p : packages)
    if (p.FilesListed && digests(p.Files).empty()) out.insert(packageKey(p));
  return out;
}

// What the registry answered for one entry, as the lockfile may take it:
// the files, those without a digest of a kind the lockfile pins handed on
// without theirs (so that each still takes its own entry and no other
// file's place), and the names of those.
struct Served {
  std::vector<pylockfile::PyFile> files;
  std::vector<std::string> unpinned;
};

Served servedAsPinned(std::vector<pylockfile::PyFile> files, const std::set<std::string>& pinned) {
  Served out;
  for (pylockfile::PyFile& f : files) {
    if (IsPinnedDigest(f.Hash, pinned)) continue;
    out.unpinned.push_back(f.Filename);
    f.Hash.clear();
  }
  out.files = std::move(files);
  return out;
}

// The entry holds hashes alone, no file's name.
bool namesNoFile(const pylockfile::PyPackage& p) {
  return !p.Files.empty() &&
         std::all_of(p.Files.begin(), p.Files.end(), [](const pylockfile::PyFile& f) { return f.Filename.empty(); });
}

// The files of the rewritten entry left on their own index, but those the
// registry serves without a digest the lockfile pins, which are named as such.
std::vector<std::string> leftElsewhere(const pylockfile::PyPackage& rewritten, const Served& served) {
  std::vector<std::string> left = pylockfile::FilesLeftElsewhere(rewritten, served.files);
  const std::string name = pylockfile::NormalizePyPIName(rewritten.Name);
  std::erase_if(left, [&](const std::string& file) {
    return std::any_of(served.unpinned.begin(), served.unpinned.end(), [&](const std::string& unpinned) {
      return pylockfile::SameDistributionFile(file, unpinned, name, rewritten.Version);
    });
  });
  return left;
}

// Moves each counted package (placed, in `packages` order) that the rewrite
// left with a file on its own index, as `back` reads it, from the updated
// to the partly updated ones.
void settlePartlyUpdated(const std::vector<pylockfile::PyPackage>& packages,
                         const std::vector<pylockfile::PyPackage>& back, const std::vector<Served>& served,
                         const std::vector<const pylockfile::PyPackage*>& counted,
                         const pylockfile::MarshalReport& report, const Options& opts, Result* result) {
  const printable::Writer log = logStream(opts);
  for (const pylockfile::PyPackage* p : counted) {
    const size_t i = static_cast<size_t>(p - packages.data());
    if (i >= back.size() || !report.AppliedTo.count({p->Name, p->Version})) continue;
    std::vector<std::string> left = leftElsewhere(back[i], served[i]);
    if (left.empty()) continue;
    --result->UpdatedPackages;
    if (opts.verbose) {
      log.Printf("  PARTLY {}=={} (the registry lacks {} of its {} files; they stay on their own index)\n", p->Name,
                 p->Version, left.size(), p->Files.size());
    }
    result->PartlyUpdated.push_back({p->Name, p->Version, p->Files.size(), std::move(left)});
  }
}

// The given files hold digests, and none of the entry's files holds one of
// them.
bool servesOnlyOthers(const std::vector<pylockfile::PyFile>& entry, const std::vector<pylockfile::PyFile>& given) {
  const std::vector<std::string_view> served = digests(given);
  if (served.empty()) return false;
  for (const pylockfile::PyFile& f : entry)
    if (std::find(served.begin(), served.end(), f.Hash) != served.end()) return false;
  return true;
}

using Lookups = internal::prefetched<std::vector<pylockfile::PyFile>>;

// The entries whose lookup failed while an entry of another version of
// their name was answered: one index page lists every version, and the
// client keeps each page it was answered, so a failure of the page met
// first (a refusal, a reset) is no failure of the versions it lists.
std::vector<char> answeredElsewhere(const std::vector<pylockfile::PyPackage>& packages,
                                    const std::vector<std::string>& refusals, const Lookups& run) {
  std::set<std::string> answered;
  for (size_t i = 0; i < packages.size(); ++i)
    if (refusals[i].empty() && !run.answers[i].err) answered.insert(pylockfile::NormalizePyPIName(packages[i].Name));
  std::vector<char> out(packages.size(), 0);
  for (size_t i = 0; i < packages.size(); ++i)
    out[i] = refusals[i].empty() && run.answers[i].err &&
             answered.count(pylockfile::NormalizePyPIName(packages[i].Name)) > 0;
  return out;
}

constexpr char kHashlessRefusal[] =
    "no hash of its own; with the registry's hash alone its manager would refuse the file of its own index; "
    "--replace rewrites it";

}  // namespace

Outcome RunPython(const Context& ctx, pyregistry::Client& client, const Options& opts) {
  auto opened = internal::openLockfile<pylockfile::Handler>(opts, &pylockfile::DetectLockfile,
                                                            &pylockfile::DetectFormat);
  if (!opened.ok()) return {std::nullopt, opened.error()};
  const internal::Parsed* parsed = &opened->file;
  pylockfile::Handler& codec = *opened->codec;
  const printable::Writer log = logStream(opts);

  Result result;
  result.Format = codec.Format();
  result.Replace = opts.replace;
  if (auto* only = dynamic_cast<pylockfile::ReplaceOnlyHandler*>(&codec); only && only->ReplaceOnly()) {
    result.Replace = true;
  }
  for (const std::string& url : opts.registryURLs) codec.Sources().AllowIndex(url);
  const std::vector<pylockfile::PyPackage> packages = codec.Packages();
  result.TotalPackages = static_cast<int>(packages.size());
  if (opts.verbose) log.Printf("Parsed {} lockfile: {} packages\n", result.Format, packages.size());

  // A VCS, path, direct-URL or other-index requirement is never asked about.
  std::vector<std::string> refusals(packages.size());
  for (size_t i = 0; i < packages.size(); ++i) refusals[i] = codec.Sources().Refusal(packages[i].Source);
  const std::function<::zolva::Result<std::vector<pylockfile::PyFile>>(const Context&, size_t)> lookup =
      [&](const Context& c, size_t i) { return client.GetFiles(c, packages[i].Name, packages[i].Version); };
  const std::function<std::string(size_t)> keyOf = [&](size_t i) {
    return pylockfile::NormalizePyPIName(packages[i].Name) + "==" + packages[i].Version;
  };
  const std::function<std::string(size_t)> groupOf = [&](size_t i) {
    return pylockfile::NormalizePyPIName(packages[i].Name);
  };
  Lookups run = internal::prefetchAll<std::vector<pylockfile::PyFile>>(
      ctx, packages.size(), [&](size_t i) { return refusals[i].empty(); }, lookup, keyOf, groupOf);
  // Asked again, those are served from the page another version's answer
  // read; a run the registry's verdict stopped asks nothing more.
  if (const std::vector<char> again = answeredElsewhere(packages, refusals, run);
      !run.stopped && !ctx.Err() && std::find(again.begin(), again.end(), 1) != again.end()) {
    Lookups second = internal::prefetchAll<std::vector<pylockfile::PyFile>>(
        ctx, packages.size(), [&](size_t i) { return again[i] != 0; }, lookup, keyOf, groupOf);
    for (size_t i = 0; i < packages.size(); ++i)
      if (again[i] && !second.answers[i].err) run.answers[i] = std::move(second.answers[i]);
    // A registry that went down while asked again stopped the run too.
    run.stopped = second.stopped;
  }
  if (Error stop = RefuseWriteWhenDone(ctx, parsed->path)) return {std::nullopt, stop};
  // A service that answered nothing is reported once; one that stopped
  // answering part way leaves what it answered to be written.
  if (run.stopped && run.answered == 0) return {std::nullopt, Wrap(run.stopped, "stopped looking up packages")};
  result.Stopped = run.stopped;
  const auto& answers = run.answers;
  const std::set<std::string> pinned = PinnedAlgorithms(result.Format);
  const std::string pinnedText = gotext::Join(std::vector<std::string>(pinned.begin(), pinned.end()), " or ");
  std::vector<Served> served(packages.size());
  for (size_t i = 0; i < packages.size(); ++i) served[i] = servedAsPinned(answers[i].value, pinned);
  // The packages counted as updated, by normalised name and version.
  std::set<std::pair<std::string, std::string>> updated;
  const std::set<std::pair<std::string, std::string>> leftWhole =
      result.Replace ? std::set<std::pair<std::string, std::string>>() : hashless(packages);
  std::vector<const pylockfile::PyPackage*> counted;
  for (size_t i = 0; i < packages.size(); ++i) {
    const pylockfile::PyPackage& p = packages[i];
    ++result.CheckedPackages;
    if (!refusals[i].empty()) {
      result.SkippedSources.push_back({p.Name, p.Version, refusals[i]});
      if (opts.verbose) log.Printf("  SKIP-SOURCE {}=={} ({})\n", p.Name, p.Version, refusals[i]);
      continue;
    }
    if (answers[i].err) {
      ++result.LookupErrors;
      result.Errors.Add(internal::entryError(run.stopped, answers[i].err, fmt::format("{}=={}", p.Name, p.Version)));
      if (opts.verbose) log.Printf("  ERROR {}=={}: {}\n", p.Name, p.Version, answers[i].err.Message());
      continue;
    }
    ++result.LookedUp;
    const std::vector<pylockfile::PyFile>& files = served[i].files;
    if (files.empty()) {
      ++result.NotInZolvane;
      if (opts.verbose) log.Printf("  SKIP  {}=={} (not available in Zolvane Libraries)\n", p.Name, p.Version);
      continue;
    }
    // A file without the digest the lockfile pins is never written; an
    // entry the registry serves no other file of is left as it was.
    if (const std::vector<std::string>& unpinned = served[i].unpinned; !unpinned.empty()) {
      const bool whole = unpinned.size() == files.size();
      result.Unpinned.push_back({p.Name, p.Version, pinnedText, unpinned, whole});
      if (opts.verbose) {
        log.Printf("  {} {}=={} (the registry publishes no {} for {})\n", whole ? "SKIP-DIGEST" : "NO-DIGEST", p.Name,
                   p.Version, pinnedText, gotext::Join(unpinned, ", "));
      }
      if (whole) continue;
    }
    if (leftWhole.count(packageKey(p))) {
      result.SkippedAppends.push_back({p.Name, p.Version, kHashlessRefusal});
      if (opts.verbose) log.Printf("  SKIP-HASH {}=={} ({})\n", p.Name, p.Version, kHashlessRefusal);
      continue;
    }
    // The codec edits every entry of the package at once: a later entry
    // of a package already edited changed as well.
    const bool editedWithAnother = updated.count(packageKey(p)) > 0;
    const bool current = allHashesPresent(p.Files, files);
    // An entry that names none of its files (a requirement's hashes) cannot
    // tell which of its hashes is that of a file left without the pinned
    // digest: it keeps them all, and the registry's go beside them.
    const bool keepOwn = !served[i].unpinned.empty() && namesNoFile(p);
    if (editedWithAnother || (!current && codec.UpdateHashes(p.Name, p.Version, files, result.Replace && !keepOwn))) {
      ++result.UpdatedPackages;
      updated.insert(packageKey(p));
      counted.push_back(&p);
      if (opts.verbose) {
        log.Printf("  {} {}=={} ({} Zolvane files)\n", result.Replace ? "REPLACE" : "APPEND", p.Name, p.Version,
                   files.size());
      }
      continue;
    }
    // The index serves files of the version, none of which the entry holds
    // or took (uv.lock adds no file, pylock.toml no second source archive):
    // it is left whole, and named.
    if (!current && servesOnlyOthers(p.Files, files)) {
      if (std::vector<std::string> left = leftElsewhere(p, served[i]); !left.empty()) {
        if (opts.verbose) {
          log.Printf("  SKIP-PARTIAL {}=={} (the registry serves none of its {} files)\n", p.Name, p.Version,
                     p.Files.size());
        }
        result.SkippedPartlyServed.push_back({p.Name, p.Version, p.Files.size(), std::move(left)});
        continue;
      }
    }
    ++result.AlreadyCurrent;
    if (opts.verbose) log.Printf("  SKIP  {}=={} (Zolvane hashes already present)\n", p.Name, p.Version);
  }
  if (result.UpdatedPackages == 0) return {result, Error()};
  auto bytes = codec.Marshal();
  if (!bytes.ok()) return {result, Wrap(bytes.error(), "failed to marshal lockfile")};
  // An edit the codec could not place is no update: a package none of whose
  // edits was placed is not counted, and each unplaced edit is said once.
  const pylockfile::MarshalReport& report = codec.Report();
  for (const pylockfile::PyPackage* p : counted) {
    if (report.AppliedTo.count({p->Name, p->Version}) > 0) continue;
    ++result.Unplaced;
    --result.UpdatedPackages;
  }
  std::set<std::tuple<std::string, std::string, std::string>> said;
  for (const pylockfile::SkippedEdit& skipped : report.Skipped) {
    if (!said.insert({skipped.Package, skipped.Version, skipped.Reason}).second) continue;
    const bool partly = report.AppliedTo.count({skipped.Package, skipped.Version}) > 0;
    result.Errors.Add(Errorf("{}=={}: {}: {}", skipped.Package, skipped.Version,
                                   partly ? "not every file updated" : "not updated", skipped.Reason));
    ++result.EditErrors;
  }
  // What the project's own reader could not read is never written.
  auto back = pylockfile::ReadsBack(codec, *bytes, updated);
  if (!back.ok()) {
    return {result, Wrapf(back.error(), "the rewritten {} does not read back, nothing was written", parsed->path)};
  }
  result.HashesReplaced = countReplaced(packages, *back, counted, report);
  // Each file the index serves moved; the others stay, and are named.
  settlePartlyUpdated(packages, *back, served, counted, report, opts, &result);
  Status written = internal::diffAndWrite(ctx, opts, parsed->path, parsed->bytes, *bytes, &result);
  return {result, written.ok() ? Error() : written.error()};
}

}  // namespace zolva::updatehashes
