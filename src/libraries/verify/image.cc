// Container images: a saved tarball, the local engine's image or a registry
// pull, each layer unpacked into a folder of its own and walked for Python
// environments, JavaScript caches and nested archives, each verified by the
// whole engine. The image's coverage comes from what was found.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/confined_dir.h"
#include "base/dir_read.h"
#include "base/gotext.h"
#include "base/idle_deadline.h"
#include "base/sanitize.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/coverage.h"
#include "libraries/verify/extraction_root.h"
#include "libraries/verify/filetypes.h"
#include "libraries/verify/image_scan.h"
#include "libraries/verify/python_env.h"
#include "libraries/verify/python_packages.h"
#include "libraries/verify/tar_entries.h"
#include "libraries/verify/worker_pool.h"
#include "oci/daemon.h"
#include "oci/keychain.h"
#include "oci/reference.h"
#include "oci/remote.h"
#include "oci/tarball.h"

namespace zolva::analyzer {

namespace {

namespace fs = std::filesystem;
constexpr double kMB = 1048576.0;
// Counts the first try too, so a layer is retried at most twice.
constexpr int kExtractAttempts = 3;
// Starting text of the image's Details; it stays when no later step has a figure to report.
constexpr std::string_view kNoImageArtifacts = "No verified artifacts found in container image";

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True only for paths strictly below one of the folders: the folder itself comes back as "." and
// does not count.
bool insideAny(const std::set<std::string>& dirs, const std::string& path) {
  for (const std::string& d : dirs) {
    auto rel = files::RelativeBelow(d, path);
    if (rel.ok() && *rel != ".") return true;
  }
  return false;
}

NestedResult envNested(const std::string& path, const Result& r) {
  NestedResult n = nestedFrom(path, r);
  n.VerificationErrors = r.VerificationErrors;
  return n;
}

}  // namespace

// Matches whole path components from the layer's root: "proc" and "proc/1" are skipped, "process"
// and "opt/proc" are not. Backslashes and one leading slash are normalised first.
bool shouldSkipImageLayerDir(std::string_view rel_path) {
  std::string p(rel_path);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  for (std::string_view dir : {"lib/apk", "var/lib/dpkg", "var/lib/rpm", "var/cache/apt", "usr/share/doc", "proc", "sys", "dev"}) {
    if (p == dir || (gotext::HasPrefix(p, dir) && p.size() > dir.size() && p[dir.size()] == '/')) return true;
  }
  return false;
}

// Everything but the layer folder's path is held by reference, so the analyzer, context, findings
// and image result must outlive the scan.
LayerScan::LayerScan(Analyzer& a, const Context& ctx, const std::string& layer_dir, ImageFindings& found, Result& image)
    : a_(a), ctx_(ctx), layerDir_(layer_dir), found_(found), image_(image) {}

Status LayerScan::Run() { return walk(layerDir_); }

// Reads and sorts all names of a folder and closes it before going deeper, so nested folders do
// not each hold a handle open. An error from any depth passes straight up and ends the whole walk.
Status LayerScan::walk(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Errorf("open {}: {}", dir, std::strerror(errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared first.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // Saved before closedir, which may overwrite errno.
  const int err = errno;
  ::closedir(d);
  if (err != 0) return Errorf("read {}: {}", dir, std::strerror(err));
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (ctx_.Done()) return ctx_.Err();
    const std::string path = dir + "/" + name;
    struct stat st;
    // lstat describes a link itself, not its target, so a link matches neither branch below and
    // cannot lead the walk out of the layer or into a loop.
    if (::lstat(path.c_str(), &st) != 0) return Errorf("lstat {}: {}", path, std::strerror(errno));
    // The ".wh." prefix marks whiteouts in image layers. Files with either prefix are passed over;
    // folders with them are not noted but are still entered.
    const bool hidden = gotext::HasPrefix(name, ".wh.") || gotext::HasPrefix(name, "._");
    if (S_ISDIR(st.st_mode)) {
      if (!hidden) {
        const std::string rel = tarentries::relPath(layerDir_, path);
        if (shouldSkipImageLayerDir(rel)) {
          if (a_.verbose()) a_.printf("Skipping OS directory: {}\n", rel);
          continue;
        }
        // Must come before the descent: noteArchive relies on an enclosing cache being in caches_
        // by the time its contents are reached.
        noteDirectory(path);
      }
      ZOLVA_RETURN_IF_ERROR(walk(path));
    } else if (!hidden && S_ISREG(st.st_mode) && filetypes::IsArchiveFile(name)) {
      // Links, FIFOs and devices are never opened: only regular files are
      // taken for archives.
      noteArchive(path);
    }
  }
  return OkStatus();
}

// Python tests come first, then the cache tests, and handled_ lets a folder be taken only once. It
// compares plain strings, so paths added here must be spelled as the walk builds them.
void LayerScan::noteDirectory(const std::string& path) {
  if (IsPythonVirtualEnv(path) && !handled_.count(path)) {
    handled_.insert(path);
    if (a_.verbose()) a_.printf("Found Python virtual environment in image layer: {}\n", path);
    found_.python.push_back({path, layerDir_, "venv"});
    // The walk later enters the environment and meets its site-packages; marking that folder now
    // keeps the same packages from being listed a second time.
    if (std::string site = findSitePackagesInVenv(path); !site.empty()) handled_.insert(site);
  } else if (IsPythonSitePackagesDir(path) && !handled_.count(path)) {
    handled_.insert(path);
    if (a_.verbose()) a_.printf("Found Python site-packages directory in image layer: {}\n", path);
    found_.python.push_back({path, layerDir_, "site-packages"});
  }
  // Stops here for a folder just taken as Python, or marked earlier, so it is not also classed as
  // a cache.
  if (handled_.count(path)) return;
  std::string type;
  if (isNpmCache(path)) {
    type = "npm";
  } else if (isPnpmStore(path)) {
    type = "pnpm";
  } else if (isYarnClassicCache(path)) {
    type = "yarn-classic";
  } else if (isNodeModules(path)) {
    type = "node_modules";
  } else {
    return;
  }
  handled_.insert(path);
  // Only JavaScript caches go in here; archives inside Python environments are therefore still
  // analysed one by one.
  caches_.insert(path);
  if (a_.verbose()) a_.printf("Found {} cache in image layer: {}\n", type, path);
  found_.js.push_back({path, layerDir_, type});
}

// Archives below a noted cache are left to that cache's own verification. Others are analysed at
// once, while the walk is under way, and listed by their path within the layer.
void LayerScan::noteArchive(const std::string& path) {
  if (insideAny(caches_, path)) return;
  if (a_.verbose()) a_.printf("Found nested archive in image layer: {}\n", path);
  image_.NestedResults.push_back(a_.analyzeNestedArchive(ctx_, path, tarentries::relPath(layerDir_, path)));
}

// Runs a single path through a pool of one worker. A failed batch becomes an unchecked entry
// instead of vanishing from the result.
NestedResult Analyzer::analyzeNestedArchive(const Context& ctx, const std::string& path, const std::string& shown) {
  ArchiveWorkerPool pool(ctx, *this, 1);
  ArchiveWorkerPool::Batch batch = pool.ProcessArchives({path});
  if (batch.err) {
    if (verbose_) printf("Warning: Failed to analyze nested archive: {}\n", batch.err.Message());
    return uncheckedNested(shown, "analysis failed", batch.err);
  }
  NestedResult n = batch.results.empty() ? NestedResult{} : std::move(batch.results.front());
  // Replaces the path in the temporary extraction folder with the one the reader of the result
  // knows.
  n.Path = shown;
  return n;
}

// Picks the image source from the input: a tarball prefix, else the local daemon, else a registry
// pull. Failing to get the image or list its layers returns an error without a result, whereas a
// layer that cannot be extracted only becomes an unchecked entry.
Analysis Analyzer::analyzeImage(const Context& ctx, const std::string& input) {
  Result result;
  result.Details = std::string(kNoImageArtifacts);
  oci::ImagePtr image;
  const bool tarballInput = gotext::HasPrefix(input, "docker-archive:") || gotext::HasPrefix(input, "tar:");
  // The pull's own limit stays in force for every blob read of the
  // analysis, so its cancel runs only when this returns.
  CancelFunc cancelPull = [] {};
  // Holds a reference, not a copy, because cancelPull is replaced later when a pull sets a time
  // limit; a copy would still run the empty function.
  struct Release {
    CancelFunc& f;
    ~Release() { f(); }
  } release{cancelPull};
  auto askDaemon = [&](std::string_view name) -> zolva::Result<oci::ImagePtr> {
    ZOLVA_ASSIGN_OR_RETURN(oci::Reference ref, oci::ParseReference(name));
    oci::daemon::Options o;
    o.ctx = ctx;
    o.buffered = false;
    return oci::daemon::Image(ref, o);
  };
  if (tarballInput) {
    std::string path = input;
    // The prefix is 15 characters long: "docker-archive:/tmp/a.tar" becomes "/tmp/a.tar".
    if (gotext::HasPrefix(path, "docker-archive:")) path = path.substr(15);
    if (gotext::HasPrefix(path, "tar:")) path = path.substr(4);
    if (verbose_) printf("Loading local container image from tar file: {}\n", path);
    auto opened = oci::tarball::ImageFromPath(path);
    if (!opened.ok()) return {std::nullopt, Wrapf(opened.error(), "failed to open local image {}", path)};
    image = *opened;
  } else {
    auto ref = oci::ParseReference(input);
    // Parsed before the daemon is asked, so malformed input fails with the format hint; the pull
    // further down uses the same parsed reference.
    if (!ref.ok()) {
      return {std::nullopt, Errorf("invalid image format {}. Use: registry/namespace/image:tag or "
                                   "registry/namespace/image@sha256:digest",
                                   gotext::Quote(input))};
    }
    if (verbose_) printf("Checking for local container image: {}\n", input);
    zolva::Result<oci::ImagePtr> local = askDaemon(input);
    // "localhost/app:1" is asked for again as "app:1", the prefix being ten characters. If the
    // shorter name does not parse, the first failure stands and the remaining fallbacks follow.
    if (!local.ok() && gotext::HasPrefix(input, "localhost/")) {
      if (verbose_) printf("Retrying without localhost/ prefix for local daemon access\n");
      if (oci::ParseReference(input.substr(10)).ok()) local = askDaemon(input.substr(10));
    }
    // A name without a slash, such as "nginx", is also tried as "library/nginx", the namespace
    // Docker Hub gives its official images.
    if (!local.ok() && input.find('/') == std::string::npos) {
      if (verbose_) printf("Retrying with library/ prefix for single-part image name\n");
      if (oci::ParseReference("library/" + input).ok()) local = askDaemon("library/" + input);
    }
    if (local.ok()) {
      if (verbose_) printf("Using locally available image\n");
      image = *local;
    } else {
      if (verbose_) printf("Image not found locally, pulling from remote: {}\n", input);
      Context pullCtx = ctx;
      // A zero or negative timeout leaves the pull bound by the caller's context alone.
      if (imagePullTimeout_.count() > 0) std::tie(pullCtx, cancelPull) = WithTimeout(ctx, imagePullTimeout_);
      auto pulled = oci::remote::Image(
          *ref, {oci::remote::WithContext(pullCtx), oci::remote::WithAuthFromKeychain(oci::DefaultKeychain())});
      if (!pulled.ok()) {
        // Tests the caller's context, not pullCtx: a cancelled run reports its own error, while a
        // pull that hit its time limit goes on to the registry messages below.
        if (ctx.Done()) return {std::nullopt, ctx.Err()};
        const std::string msg = pulled.error().Message();
        // The failure is classified by its message text, authentication first, so a message with
        // both "401" and "not found" gives the login hint.
        if (contains(msg, "authentication required") || contains(msg, "401")) {
          return {std::nullopt, Errorf("registry authentication failed for {} - Run 'docker login' first", input)};
        }
        if (contains(msg, "not found") || contains(msg, "404")) return {std::nullopt, Errorf("image not found: {}", input)};
        return {std::nullopt, Wrapf(pulled.error(), "failed to fetch remote image {}", input)};
      }
      if (verbose_) printf("Successfully pulled image from remote\n");
      image = *pulled;
    }
  }
  auto summaries = analyzeImageLayers(ctx, *image, result);
  // The daemon may accept the prefixed name and fail only when the layers are listed. That happens
  // before any nested result is added, so the second run can fill the same result.
  if (!summaries.ok() && gotext::HasPrefix(input, "localhost/") && contains(summaries.error().Message(), "No such image")) {
    if (verbose_) printf("Retrying layer analysis without localhost/ prefix due to: {}\n", summaries.error().Message());
    if (auto again = askDaemon(input.substr(10)); again.ok()) summaries = analyzeImageLayers(ctx, **again, result);
  }
  if (!summaries.ok()) return {std::nullopt, Wrap(summaries.error(), "failed to analyze image layers")};
  applyImageCoverage(result, *summaries);
  rollUpIndeterminate(result);
  return {std::move(result), {}};
}

// Expects `dir` to exist already for the first attempt. Success, a done context or a final network
// error ends the loop early; otherwise the last attempt's error is returned.
Status Analyzer::extractLayerWithRetries(const Context& ctx, oci::Layer& layer, const std::string& dir, int index) {
  Status last = OkStatus();
  for (int attempt = 1; attempt <= kExtractAttempts; ++attempt) {
    if (attempt > 1) {
      if (verbose_) printf("Retrying layer extraction (attempt {}/{})...\n", attempt, kExtractAttempts);
      // What the failed attempt wrote goes, so the walk sees one layer.
      (void)files::RemoveAllConfined(dir, files::Confinement::OwnTemporary());
      // Failing to recreate the folder ends the retries at once, since another attempt would have
      // nowhere to write.
      if (Status made = files::MkdirConfined(dir, 0750, files::Confinement::OwnTemporary()); !made.ok())
        return Errorf("failed to create layer directory: {}", std::strerror(files::ErrnoOf(made.error())));
    }
    last = extractLayer(ctx, layer, dir);
    if (last.ok()) return last;
    // Checked before the error is judged, so cancellation surfaces as the context's error and not
    // as a broken layer.
    if (ctx.Done()) return ctx.Err();
    // A registry that went quiet would be waited for as long again.
    if (netidle::IsFinal(last.error())) return last;
    if (verbose_) {
      printf("Warning: Failed to extract layer {} (attempt {}/{}): {}\n", index, attempt, kExtractAttempts,
             last.error().Message());
    }
    // Waits 500 ms after the first failure and 1000 ms after the second, so retries add at most
    // 1.5 seconds of waiting; the third failure returns without a pause.
    const auto wait = attempt == 1 ? std::chrono::milliseconds(500) : std::chrono::milliseconds(1000);
    if (attempt < kExtractAttempts && ctx.WaitFor(wait)) return ctx.Err();
  }
  return last;
}

// Works in two phases: each layer is extracted and walked, then the Python environments and
// JavaScript caches gathered from all of them are verified. It returns the Python summaries,
// possibly none, for applyImageCoverage.
zolva::Result<std::vector<PythonVerificationSummary>> Analyzer::analyzeImageLayers(const Context& ctx, oci::Image& image,
                                                                                  Result& result) {
  // The findings hold only paths into this folder, so the root has to stay alive until both
  // verification loops are done.
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<ScopedExtractionRoot> root,
                         ScopedExtractionRoot::Make(*this, "zolva-libraries-image-extraction-"));
  const std::string& tmp = root->path();

  auto layers = image.Layers();
  if (!layers.ok()) return Wrap(layers.error(), "failed to get image layers");
  const size_t n = layers->size();
  if (verbose_) printf("Analyzing image with {} layers\n", n);
  ImageFindings found;
  for (size_t j = 0; j < n; ++j) {
    oci::Layer& layer = *(*layers)[j];
    if (verbose_) {
      if (auto size = layer.Size(); size.ok()) {
        printf("Processing layer {}/{} ({:.2f} MB)...\n", j + 1, n, *size / kMB);
      } else {
        printf("Processing layer {}/{}...\n", j + 1, n);
      }
    }
    // Layers are never merged: a file that a later layer deletes or replaces is still seen in its
    // own layer. Folder numbers start at 0, while the progress messages count from 1.
    const std::string dir = fmt::format("{}/layer-{}", tmp, j);
    if (Status made = files::MkdirAllConfined(dir, 0750, files::Confinement::OwnTemporary()); !made.ok()) return Wrap(made.error(), "failed to create layer directory");
    const auto start = std::chrono::steady_clock::now();
    Status extracted = extractLayerWithRetries(ctx, layer, dir, static_cast<int>(j));
    // Comes before the failure check so that a cancelled run ends here and is not recorded as a
    // failed layer.
    if (ctx.Done()) return ctx.Err();
    if (!extracted.ok()) {
      if (verbose_) {
        printf("Warning: Failed to extract layer {} after {} attempts: {}\n", j, kExtractAttempts, extracted.error().Message());
      }
      // Leaves a visible entry such as "layer-0" for content that was not examined, then carries
      // on with the next layer.
      result.NestedResults.push_back(uncheckedNested(fmt::format("layer-{}", j), "layer extraction failed", extracted.error()));
      continue;
    }
    if (verbose_) {
      printf("Layer {}/{} extracted successfully in {:.2f} seconds\n", j + 1, n,
             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // Each layer gets a new scan with empty sets of handled folders, while `found` and `result`
    // gather across all layers.
    Status walked = LayerScan(*this, ctx, dir, found, result).Run();
    if (ctx.Done()) return ctx.Err();
    if (!walked.ok() && verbose_) printf("Warning: Error while walking layer directory: {}\n", walked.error().Message());
  }
  std::vector<PythonVerificationSummary> summaries;
  if (!found.python.empty()) {
    if (verbose_) printf("Analyzing {} Python environments found across all layers...\n", found.python.size());
    for (const pythonEnvironment& env : found.python) {
      std::string site = env.path;
      if (env.envType == "venv") {
        // A virtual environment was noted by its top folder, so the folder holding its packages is
        // looked up again; a "site-packages" find already is that folder.
        site = findSitePackagesInVenv(env.path);
        if (site.empty()) continue;
      }
      auto [r, summary] = analyzePythonSitePackagesWithSummary(ctx, site, tmp);
      summaries.push_back(std::move(summary));
      // Relative to the environment's own layer, so the same path found in two layers is shown
      // alike in two entries.
      const std::string shown = tarentries::relPath(env.layerDir, env.path);
      if (!r.NestedResults.empty()) {
        result.NestedResults.push_back(envNested(shown, r));
      } else if (gotext::HasPrefix(r.Details, "Failed to list packages")) {
        // Reached by matching the start of the Details text, so rewording that message where it is
        // produced would drop this entry.
        result.NestedResults.push_back(uncheckedNested(shown, "environment analysis failed", NewError(r.Details)));
      }
    }
    logPythonVerificationSummary(summaries);
  }
  if (found.js.empty()) {
    if (verbose_) printf("No JavaScript package caches found in image layers\n");
  } else {
    if (verbose_) printf("Analyzing {} JavaScript cache(s) found across all layers...\n", found.js.size());
    for (const jsCacheEnvironment& cache : found.js) {
      Analysis got;
      if (cache.cacheType == "npm") {
        got = VerifyNpmCache(ctx, cache.path);
      } else if (cache.cacheType == "pnpm") {
        got = VerifyPnpmStore(ctx, cache.path);
      } else if (cache.cacheType == "node_modules") {
        got = VerifyNodeModules(ctx, cache.path);
      } else {
        // Takes "yarn-classic", the one remaining type that noteDirectory assigns.
        got = VerifyYarnClassicCache(ctx, cache.path);
      }
      const std::string shown = tarentries::relPath(cache.layerDir, cache.path);
      if (got.err) {
        // An error does not rule out a result: the error is recorded for the run, and a result
        // that came with it is still used below. Only an error without a result becomes an
        // unchecked entry.
        recordRunErr(got.err);
        if (verbose_) printf("Warning: Failed to analyze {} cache {}: {}\n", cache.cacheType, cache.path, got.err.Message());
        if (!got.result) {
          result.NestedResults.push_back(uncheckedNested(shown, "cache analysis failed", got.err));
          continue;
        }
      }
      if (got.result && !got.result->NestedResults.empty()) result.NestedResults.push_back(envNested(shown, *got.result));
    }
  }
  return summaries;
}

// Tries three sources in order, and the first with a total above zero sets the figure; they are
// never mixed. With none, coverage and Details stay as they were.
void applyImageCoverage(Result& result, const std::vector<PythonVerificationSummary>& summaries) {
  if (!summaries.empty()) {
    const MergedPythonSummary m = MergePythonSummaries(summaries);
    if (m.total() > 0) {
      // With 8 packages of which 2 are verified this gives 25.0. Multiplying by 100.0 first keeps
      // the division in floating point.
      result.VerificationCoverage = 100.0 * m.verified() / m.total();
      result.Details = result.VerificationCoverage > 0
                           ? fmt::format("{:.1f}% of Python packages are Zolvane libraries", result.VerificationCoverage)
                           : "No Python packages verified as Zolvane libraries";
      return;
    }
  }
  if (result.NestedResults.empty()) return;
  ItemCounts artifacts;
  // A std::function, so that the lambda can call itself by name for archives inside archives.
  std::function<void(const std::vector<NestedResult>&)> tally = [&](const std::vector<NestedResult>& list) {
    for (const NestedResult& n : list) {
      const std::string base = baseName(n.Path);
      // Only the entry's own name decides whether it counts, but its children are visited either
      // way: a zip with two jars, one at 100 and one at 99, adds 2 to the total and 1 to the
      // verified.
      if (filetypes::IsJavaArtifact(gotext::ToLower(base)) || filetypes::IsPythonArtifact(gotext::ToLower(base))) {
        ++artifacts.total;
        if (n.VerificationCoverage >= 100) ++artifacts.verified;
      }
      tally(n.NestedResults);
    }
  };
  tally(result.NestedResults);
  if (artifacts.total > 0) {
    result.VerificationCoverage = 100.0 * artifacts.verified / artifacts.total;
    // At zero the Details text set by analyzeImage is kept.
    if (result.VerificationCoverage > 0) {
      result.Details = fmt::format("{:.1f}% of Java/Python artifacts are Zolvane libraries", result.VerificationCoverage);
    }
    return;
  }
  ItemCounts js;
  for (const NestedResult& top : result.NestedResults) {
    // Looks exactly one level below the top entries, where the packages of a cache or environment
    // sit.
    for (const NestedResult& n : top.NestedResults) {
      // Entries without coordinates are passed over, as are those with a colon, such as Maven's
      // "group:artifact:version", so they do not count as JavaScript packages.
      if (n.Coordinates.empty() || n.Coordinates.find(':') != std::string::npos) continue;
      ++js.total;
      if (n.VerificationCoverage >= 100) ++js.verified;
    }
  }
  if (js.total == 0) return;
  result.VerificationCoverage = 100.0 * js.verified / js.total;
  result.Details = result.VerificationCoverage > 0
                       ? fmt::format("{:.1f}% of JavaScript packages are Zolvane libraries", result.VerificationCoverage)
                       : "No JavaScript packages verified as Zolvane libraries";
}

}  // namespace zolva::analyzer
