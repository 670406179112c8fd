// An installed Python environment counts distribution by distribution from
// SBOM evidence alone: an environment SBOM when there is one, else each
// distribution's own SBOM, and, inside an extracted APK package or image,
// the APK SBOM database. Nothing is fetched.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <glob.h>
#include <map>

#include "base/gotext.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/probe.h"
#include "libraries/verify/python_packages.h"
#include "libraries/verify/sbom.h"

namespace zolva::analyzer {

namespace {

namespace fs = std::filesystem;


// Works on its own copy, so the caller's name keeps its spelling. Turning '-' into '_' makes
// "a-b_c" into "a_b_c"; the SBOM lookup below uses both directions.
std::string replaced(std::string s, char from, char to) {
  std::replace(s.begin(), s.end(), from, to);
  return s;
}

// The verified sentence: a match on the bare word is only a claim.
std::string rebuiltDetails(const PythonPackageInfo& p, const VerificationDetail& d, std::string_view standard) {
  // Only the wording depends on the signature state: an unsigned match names the field and the
  // quoted value it rests on, and `standard` is left out. The coverage is the caller's to set.
  if (d.Unsigned()) {
    return fmt::format("Version: {} (unsigned SBOM claim: {} {})", p.Version, d.Field, gotext::Quote(d.Value));
  }
  return fmt::format("Version: {} ({})", p.Version, standard);
}

VerificationMethod sbomMethod(const std::string& dir, const PythonPackageInfo& p, const VerificationDetail& d) {
  // The path is joined from the distribution name and not checked, so it may name no real entry
  // where a distribution installs its modules under another name.
  return {"sbom", "local", (fs::path(dir) / p.Name).string(),
          fmt::format("Package verified via SBOM field {} (matched: {})", gotext::Quote(d.Field), gotext::Quote(d.Indicator))};
}

VerificationMethod apkMethod(const std::string& dir, const PythonPackageInfo& p, const std::string& detail) {
  // `detail` is the sentence the database check returned; it goes in unchanged, so a bundled
  // package still names its parent here.
  return {"apk", "local", (fs::path(dir) / p.Name).string(), fmt::format("Package verified via SBOM database ({})", detail)};
}

// Builds the one entry a distribution gets in the result. Callers in this code pass 100 or 0 as
// coverage, nothing between, and the coordinates take pip's form, such as "requests==2.31.0".
NestedResult packageNested(const PythonPackageInfo& p, double coverage, std::string details, std::string method) {
  NestedResult n;
  n.Path = p.Name;
  n.Coordinates = p.Name + "==" + p.Version;
  n.VerificationCoverage = coverage;
  n.Details = std::move(details);
  n.VerificationMethod = std::move(method);
  return n;
}

}  // namespace

// Finds the site-packages directory of a virtual environment, first under lib/python*, then under
// Lib as on Windows. Returns an empty string when neither exists, which callers must test before
// using it as a path.
std::string findSitePackagesInVenv(const std::string& venv) {
  const fs::path root(venv);
  std::vector<std::string> names;
  std::error_code ec;
  // A missing or unreadable lib leaves the list short or empty instead of failing, so the Lib
  // layout below still gets its turn.
  for (fs::directory_iterator it(root / "lib", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified, so sorting makes the choice repeatable. It is byte order: with
  // both present, python3.11 is taken before python3.9, because '1' sorts before '9'.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (gotext::HasPrefix(n, "python") && pathExists((root / "lib" / n / "site-packages").string())) {
      return (root / "lib" / n / "site-packages").string();
    }
  }
  if (pathExists((root / "Lib" / "site-packages").string())) return (root / "Lib" / "site-packages").string();
  return "";
}

// The slashes on both sides restrict the match to whole directory names: "/x/_vendor/y" is
// skipped, "/x/my_vendor/y" is not. The test is on the full path, not just the last component.
bool shouldSkipVendoredPackage(const std::string& path) {
  return path.find("/_vendor/") != std::string::npos || path.find("/_bundled/") != std::string::npos ||
         path.find("/vendor/") != std::string::npos;
}

// Reads names and versions from the .dist-info directory names alone, without opening their
// metadata. Only direct children of `dir` are seen, and an empty list is a valid answer that
// callers handle apart from an error.
zolva::Result<std::vector<PythonPackageInfo>> listPythonPackagesInSitePackages(Analyzer& a, const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(dir, ec);
  if (ec) return NewError(ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return NewError(ec.message());
    std::error_code type_ec;
    if (it->is_directory(type_ec)) names.push_back(it->path().filename().string());
  }
  // The order of the results, and which of several duplicates survives, both follow from this
  // sort.
  std::sort(names.begin(), names.end());
  std::vector<PythonPackageInfo> out;
  for (const std::string& n : names) {
    if (!gotext::HasSuffix(n, ".dist-info")) continue;
    const std::string path = (fs::path(dir) / n).string();
    if (shouldSkipVendoredPackage(path)) {
      if (a.verbose()) a.printf("Skipping vendored package: {} (part of parent package)\n", path);
      continue;
    }
    // Ten is the length of ".dist-info". The last dash parts name from version:
    // "a-b-1.0.dist-info" gives "a-b" and "1.0". A directory without a dash, such as
    // "foo.dist-info", has no version and is dropped.
    std::vector<std::string> parts = gotext::Split(n.substr(0, n.size() - 10), "-");
    if (parts.size() < 2) continue;
    const std::string version = parts.back();
    parts.pop_back();
    const std::string name = gotext::Join(parts, "-");
    // One entry per name, the first in byte order: of "foo-1.10" and "foo-1.9" the 1.10 stays.
    // Names are compared exactly, so "foo_bar" and "foo-bar" would count as two.
    if (std::any_of(out.begin(), out.end(), [&](const PythonPackageInfo& p) { return p.Name == name; })) continue;
    out.push_back({name, version});
  }
  return out;
}

std::string Analyzer::getExtractionContext() const {
  // The root is copied out under the lock, so callers can use it without holding `mu_`. Both
  // package loops read it once beforehand and so judge all their packages against the same root.
  std::lock_guard<std::mutex> lock(mu_);
  return extractionRoot_;
}

std::string Analyzer::findSBOMInVenv(const std::string& venv) {
  const fs::path root(venv);
  // The order is the priority: the first path that exists wins. Only existence is tested, so a
  // file that later fails to parse is not replaced by the next candidate.
  for (const fs::path& p : {root / "sbom.json", root / "bom.json", root / ".sbom.json", root / "site-packages" / "sbom.json"}) {
    if (pathExists((p).string())) {
      if (verbose_) printf("Found SBOM file: {}\n", p.string());
      return p.string();
    }
  }
  return "";
}

// Looks in `dir` and then in up to three parents, so from /v/lib/python3.11/site-packages it
// reaches /v, the environment's root. The nearest directory wins, and within one the order of the
// names decides.
std::string Analyzer::findSBOMInSitePackages(const std::string& dir) {
  fs::path d(dir);
  for (int level = 0; level <= 3; ++level) {
    for (std::string_view name : {"sbom.json", "bom.json", ".sbom.json"}) {
      if (pathExists((d / name).string())) {
        if (verbose_) printf("Found SBOM file: {}\n", (d / name).string());
        return (d / name).string();
      }
    }
    const fs::path parent = d.parent_path();
    // Stops before "/" so that an SBOM at the filesystem root is not taken for this environment's.
    // An empty parent means a relative path has run out of components.
    if (parent == d || parent == "/" || parent.empty()) break;
    d = parent;
  }
  return "";
}

Analysis Analyzer::analyzePythonPackagesWithSBOM(const Context& ctx, const std::string& venv) {
  const std::string site = findSitePackagesInVenv(venv);
  if (site.empty()) return {std::nullopt, Errorf("could not find site-packages directory in venv: {}", venv)};
  if (verbose_) printf("Analyzing Python venv site-packages: {}\n", site);
  // An SBOM in one of the environment's own places goes first. Without one,
  // analyzePythonSitePackages searches again, from site-packages upwards, before falling back to
  // the SBOMs of single distributions.
  if (std::string sbom = findSBOMInVenv(venv); !sbom.empty()) return analyzePythonPackagesWithSBOMAndPath(ctx, site, sbom);
  return analyzePythonSitePackages(ctx, site);
}

Analysis Analyzer::analyzePythonSitePackages(const Context& ctx, const std::string& dir) {
  // Tested before the SBOM search, which climbs to the parents and could find a file above a
  // directory that does not exist.
  if (!pathExists(dir)) {
    if (verbose_) printf("Directory does not exist: {}\n", dir);
    return {std::nullopt, Errorf("directory does not exist: {}", dir)};
  }
  if (verbose_) printf("Processing Python site-packages directory: {}\n", dir);
  if (std::string sbom = findSBOMInSitePackages(dir); !sbom.empty()) {
    return analyzePythonPackagesWithSBOMAndPath(ctx, dir, sbom);
  }
  return analyzePythonPackagesWithPerPackageSBOMs(ctx, dir);
}

// Judges every installed distribution against one SBOM for the whole directory. A rebuilt mark on
// its SBOM entry comes first, then the APK database of the extraction, and otherwise it is listed
// with coverage 0. Packages named only in the SBOM add nothing: the installed list sets the total.
Analysis Analyzer::analyzePythonPackagesWithSBOMAndPath(const Context&, const std::string& dir, const std::string& path) {
  Result r;
  r.Details = "Python packages analysis";
  auto pkgs = listPythonPackagesInSitePackages(*this, dir);
  // A listing failure returns both the error and the partly filled result. No packages at all is
  // no error, and returning early for it keeps the division below from having a zero divisor.
  if (!pkgs.ok()) return {std::move(r), Wrap(pkgs.error(), "failed to list packages")};
  if (pkgs->empty()) {
    r.Details = "No Python packages found";
    return {std::move(r), {}};
  }
  if (verbose_) printf("Found {} Python packages in site-packages\n", pkgs->size());
  auto doc = parseSBOM(path);
  if (!doc.ok()) {
    if (verbose_) {
      printf("Warning: Failed to parse SBOM file {}: {}\n", path, doc.error().Message());
      printf("Continuing without SBOM verification\n");
    }
    // An SBOM that does not parse is reported in the details, not as an error. Each package is
    // still listed, with coverage 0, and the APK database is not asked on this path.
    r.Details = fmt::format("Found {} Python packages (SBOM parsing failed: {})", pkgs->size(), doc.error().Message());
    for (const PythonPackageInfo& p : *pkgs) r.NestedResults.push_back(packageNested(p, 0, "Version: " + p.Version, "none"));
    return {std::move(r), {}};
  }
  std::map<std::string, const SBOMPackage*> index;
  // Each package is entered under its own spelling and both normalized ones, and a later package
  // overwrites an earlier one under the same key. The pointers refer into `doc->Packages`, so
  // `doc` must outlive the index and its list must not change. Letter case is not folded.
  for (const SBOMPackage& p : doc->Packages) {
    index[p.Name] = &p;
    index[replaced(p.Name, '-', '_')] = &p;
    index[replaced(p.Name, '_', '-')] = &p;
  }
  if (verbose_) {
    printf("SBOM contains {} packages\n", doc->Packages.size());
    for (const SBOMPackage& p : doc->Packages) printf("  - SBOM package: {} (version: {})\n", p.Name, p.Version);
    if (isSBOMCreatedByZolvane(*doc)) printf("SBOM was created by Zolvane\n");
  }
  const std::string root = getExtractionContext();
  int verified = 0;
  for (const PythonPackageInfo& p : *pkgs) {
    const SBOMPackage* found = nullptr;
    // The installed spelling is tried first. For an installed "a-b_c" the keys are "a-b_c",
    // "a_b_c" and "a-b-c", so an SBOM entry "a_b-c" is still found through its normalized keys.
    for (const std::string& key : {p.Name, replaced(p.Name, '-', '_'), replaced(p.Name, '_', '-')}) {
      if (auto it = index.find(key); it != index.end()) {
        found = it->second;
        break;
      }
    }
    const std::string pkg_path = (fs::path(dir) / p.Name).string();
    std::optional<VerificationDetail> rebuilt = found ? isPackageRebuiltByZolvane(*found) : std::nullopt;
    if (rebuilt) {
      if (verbose_) {
        printf("Package {} verified via SBOM field {}: {} (matched indicator: {})\n", p.Name, gotext::Quote(rebuilt->Field),
               rebuilt->Value, gotext::Quote(rebuilt->Indicator));
      }
      r.NestedResults.push_back(packageNested(
          p, 100, rebuiltDetails(p, *rebuilt, "verified via SBOM metadata - verified as built from source by Zolvane"),
          "SBOM metadata"));
      r.VerificationMethods.push_back(sbomMethod(dir, p, *rebuilt));
      ++verified;
      continue;
    }
    // Reached when the SBOM has no entry or the entry has no rebuilt mark. Outside an extraction
    // `root` is empty, the answer is empty too, and the package ends at 0.
    std::optional<std::string> db = checkSBOMDatabasePackageVerificationWithPath(p.Name, p.Version, root, pkg_path);
    if (db) {
      if (verbose_) printf("Package {} verified via SBOM database: {}\n", p.Name, *db);
      r.NestedResults.push_back(found ? packageNested(p, 100, fmt::format("Version: {} (verified via APK database - {})", p.Version, *db), "APK database")
                                      : packageNested(p, 100, fmt::format("Version: {} (verified via SBOM database - {})", p.Version, *db), "SBOM database"));
      r.VerificationMethods.push_back(apkMethod(dir, p, *db));
      ++verified;
    } else if (found) {
      r.NestedResults.push_back(packageNested(
          p, 0, fmt::format("Version: {} (checked via SBOM - not built from source, not in SBOM database)", p.Version),
          "SBOM metadata"));
    } else {
      if (verbose_) {
        printf("Package {} not found in SBOM (tried exact match and normalized variations) or APK database\n", p.Name);
      }
      r.NestedResults.push_back(packageNested(p, 0, fmt::format("Version: {} (not found in SBOM, not in APK database)", p.Version), ""));
    }
  }
  // The floating factor comes first so that the division is not an integer one: 3 of 8 gives 37.5.
  // Matches from the SBOM and from the database both count in `verified`.
  r.VerificationCoverage = 100.0 * verified / static_cast<double>(pkgs->size());
  r.Details = fmt::format("Python packages: {} of {} packages verified ({:.1f}%)", verified, pkgs->size(), r.VerificationCoverage);
  if (verified > 0) r.PrimaryMethod = "SBOM metadata verification";
  return {std::move(r), {}};
}

// Used when no SBOM covers the whole directory. A distribution's own SBOM decides alone if it
// exists, even if it fails to parse or shows no match; the APK database is asked only for
// distributions without one.
Analysis Analyzer::analyzePythonPackagesWithPerPackageSBOMs(const Context&, const std::string& dir) {
  Result r;
  r.Details = "No Python packages found";
  auto pkgs = listPythonPackagesInSitePackages(*this, dir);
  if (!pkgs.ok()) return {std::move(r), Wrap(pkgs.error(), "failed to list packages")};
  if (pkgs->empty()) return {std::move(r), {}};
  if (verbose_) printf("Found {} Python packages in site-packages\n", pkgs->size());
  const std::string root = getExtractionContext();
  int verified = 0, with_sbom = 0;
  for (const PythonPackageInfo& p : *pkgs) {
    // Joining name and version with a dash restores the exact directory name that the listing
    // split at its last dash.
    const std::string sbom =
        (fs::path(dir) / fmt::format("{}-{}.dist-info", p.Name, p.Version) / "sboms" / "sbom.spdx.json").string();
    if (!pathExists(sbom)) {
      std::optional<std::string> db =
          checkSBOMDatabasePackageVerificationWithPath(p.Name, p.Version, root, (fs::path(dir) / p.Name).string());
      if (db) {
        if (verbose_) printf("Package {} verified via SBOM database: {}\n", p.Name, *db);
        r.NestedResults.push_back(
            packageNested(p, 100, fmt::format("Version: {} (verified via SBOM database - {})", p.Version, *db), "SBOM database"));
        r.VerificationMethods.push_back(apkMethod(dir, p, *db));
        ++verified;
      } else {
        if (verbose_) printf("No SBOM found for package {} (looked at {}), and not found in SBOM database\n", p.Name, sbom);
        r.NestedResults.push_back(
            packageNested(p, 0, fmt::format("Version: {} (no SBOM found, not in SBOM database)", p.Version), "none"));
      }
      continue;
    }
    // Counts files that exist, before parsing, so a broken SBOM still keeps the summary from
    // saying that none was found.
    ++with_sbom;
    if (verbose_) printf("Found SBOM for package {} at {}\n", p.Name, sbom);
    auto doc = parseSBOM(sbom);
    if (!doc.ok()) {
      if (verbose_) printf("Warning: Failed to parse SBOM for {}: {}\n", p.Name, doc.error().Message());
      r.NestedResults.push_back(packageNested(p, 0, fmt::format("Version: {} (SBOM parsing failed)", p.Version), "none"));
      continue;
    }
    std::optional<VerificationDetail> detail;
    for (const SBOMPackage& sp : doc->Packages) {
      // The assignment in the condition leaves `detail` holding the first match, or empty when no
      // package matched.
      if ((detail = isPackageRebuiltByZolvane(sp))) break;
    }
    if (!detail) {
      // The creator is consulted only after every package entry has failed to match, so evidence
      // about a package takes precedence over evidence about the document.
      if (auto creator = sbomCreatorMatch(*doc)) {
        // The document-level mark, named by what it matched.
        detail = creator->Unsigned() ? *creator
                                     : VerificationDetail{"creationInfo", "SBOM created by Zolvane tools", "zolvane"};
        // Replaces the fixed indicator set just above with the one that really matched, which the
        // method text then quotes. An unsigned match was copied whole and needs no change.
        if (!creator->Unsigned()) detail->Indicator = std::string(creator->Indicator);
      }
    }
    if (detail) {
      if (verbose_) {
        printf("Package {} verified via SBOM field {}: {} (matched indicator: {})\n", p.Name, gotext::Quote(detail->Field),
               detail->Value, gotext::Quote(detail->Indicator));
      }
      r.NestedResults.push_back(packageNested(
          p, 100, rebuiltDetails(p, *detail, "verified via per-package SBOM - built from source by Zolvane"),
          "per-package SBOM"));
      r.VerificationMethods.push_back(sbomMethod(dir, p, *detail));
      ++verified;
    } else {
      r.NestedResults.push_back(packageNested(
          p, 0, fmt::format("Version: {} (SBOM found but not built from source by Zolvane)", p.Version), "per-package SBOM"));
    }
  }
  r.VerificationCoverage = 100.0 * verified / static_cast<double>(pkgs->size());
  // This chooses only the summary text and the primary method. The coverage computed above also
  // includes packages verified through the database, even when no SBOM file was found.
  if (with_sbom == 0) {
    r.Details = fmt::format("Found {} Python packages (no SBOM files found)", pkgs->size());
  } else {
    r.Details = fmt::format("Python packages: {} of {} packages verified via per-package SBOMs ({:.1f}%)", verified,
                            pkgs->size(), r.VerificationCoverage);
    if (verified > 0) r.PrimaryMethod = "per-package SBOM verification";
  }
  return {std::move(r), {}};
}

std::optional<std::string> Analyzer::checkSBOMDatabasePackageVerificationWithPath(const std::string& name,
                                                                                  const std::string& version,
                                                                                  const std::string& root,
                                                                                  const std::string& package_path) {
  // An empty root means nothing was extracted, so there is no database to search. The package's
  // own name is tried before its possible parents, since direct evidence is the more specific.
  if (root.empty()) return std::nullopt;
  if (auto d = checkSBOMDatabaseVerification(name, version, root)) return d;
  if (!package_path.empty()) return checkPackageFileVerification(name, version, package_path, root);
  return std::nullopt;
}

// Searches the SBOM directories of the extracted layers and then that of the root itself, under
// each APK name generated for the Python package. The first evidence found is returned. An empty
// answer covers both no database and no match.
std::optional<std::string> Analyzer::checkSBOMDatabaseVerification(const std::string& name, const std::string& version,
                                                                   const std::string& root) {
  std::vector<std::string> dirs;
  glob_t g{};
  const std::string pattern = (fs::path(root) / "layer-*" / "var" / "lib" / "db" / "sbom").string();
  const int rc = ::glob(pattern.c_str(), GLOB_ONLYDIR, nullptr, &g);
  if (rc == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      // GLOB_ONLYDIR is only a hint to glob, which may return other entries too, so each hit is
      // tested again.
      if (isDirectory(g.gl_pathv[i])) dirs.emplace_back(g.gl_pathv[i]);
    }
  } else if (rc != GLOB_NOMATCH && verbose_) {
    printf("Error searching for SBOM directories: glob failed ({})\n", rc);
  }
  ::globfree(&g);
  // Byte order puts layer-10 before layer-2. The root's own directory is appended after the sort
  // so that it stays last.
  std::sort(dirs.begin(), dirs.end());
  if (const fs::path own = fs::path(root) / "var" / "lib" / "db" / "sbom"; isDirectory((own).string())) dirs.push_back(own.string());
  if (dirs.empty()) {
    if (verbose_) printf("No SBOM database directories found in {}\n", root);
    return std::nullopt;
  }
  const std::vector<std::string> apks = generateAPKPackageNames(name);
  const std::string base = getBaseVersion(version);
  if (verbose_) {
    printf("Looking for Python package {} (version {}, base {}) using APK names: [{}]\n", name, version, base,
           gotext::Join(apks, " "));
  }
  // All names are tried in one directory before the next is opened, so an earlier directory
  // outranks an earlier name.
  for (const std::string& d : dirs) {
    for (const std::string& apk : apks) {
      if (auto got = checkSBOMDirectoryForAPKPackage(apk, base, d)) return got;
    }
  }
  return std::nullopt;
}

// Covers a package that an APK carries inside another: the parents suggested by its path are
// looked up in place of the package itself, and the answer names the parent that was found.
std::optional<std::string> Analyzer::checkPackageFileVerification(const std::string& name, const std::string&,
                                                                  const std::string& package_path,
                                                                  const std::string& root) {
  if (verbose_) printf("Checking if package files for {} are mentioned in any SBOM\n", name);
  for (const std::string& parent : getPotentialParentPackages(package_path)) {
    if (verbose_) printf("Package {} appears to be nested inside {}, checking if parent is from Zolvane/Vorlen\n", name, parent);
    // The version at hand belongs to the nested package and says nothing about the parent, so an
    // empty one is passed.
    if (auto d = checkSBOMDatabaseVerification(parent, "", root)) {
      return fmt::format("verified as bundled dependency of {} ({})", parent, *d);
    }
  }
  return std::nullopt;
}

std::optional<std::string> Analyzer::checkSBOMDirectoryForAPKPackage(const std::string& apk, const std::string& version,
                                                                     const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (gotext::HasSuffix(n, ".spdx.json")) files.push_back(n);
  }
  // A failed listing discards the names already read, so a match is never chosen from part of a
  // directory.
  if (ec) {
    if (verbose_) printf("Error listing SBOM files in {}: {}\n", dir, ec.message());
    return std::nullopt;
  }
  std::sort(files.begin(), files.end());
  if (!files.empty() && verbose_) {
    printf("Checking {} SBOM files in {} for APK package {} (version {})\n", files.size(), dir, apk, version);
  }
  for (const std::string& f : files) {
    if (!matchesSBOMFilename(f, apk, version)) continue;
    if (verbose_) printf("Found matching SBOM file: {} for package {} version {}\n", f, apk, version);
    // The first matching name in byte order decides, even if its content gives no evidence; later
    // matches in this directory are not opened. The caller sees an empty answer and goes on with
    // the next name or directory.
    return verifySBOMFileIsFromZolvaneVorlen((fs::path(dir) / f).string());
  }
  return std::nullopt;
}

std::optional<std::string> Analyzer::verifySBOMFileIsFromZolvaneVorlen(const std::string& path) {
  // The size limit bounds what a single SBOM can load into memory. An oversized or unreadable file
  // counts as no evidence, and the reason is printed only in verbose mode.
  auto data = readFileLimited(path, kSBOMLimit, Errorf("SBOM exceeds maximum size of {} bytes", kSBOMLimit));
  if (!data.ok()) {
    if (verbose_) printf("Failed to read SBOM file {}: {}\n", path, data.error().Message());
    return std::nullopt;
  }
  return sbomTextFromZolvaneVorlen(*data, fs::path(path).filename().string());
}

}  // namespace zolva::analyzer
