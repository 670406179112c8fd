// A folder given to `libraries verify`: a known package layout goes to its
// own check; any other folder is searched for archives a few levels deep,
// each analysed as an input of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/probe.h"
#include "libraries/verify/filetypes.h"
#include "libraries/verify/python_env.h"
#include "libraries/verify/worker_pool.h"

namespace zolva::analyzer {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxDirDepth = 3;
constexpr int kDirWorkers = 10;

// Opening a FIFO or device named like an archive would block the analysis
// (or read without end): only what opens without blocking as a regular
// file in the folder scanned is analysed, no link (which could lead a
// scanned checkout's archive name to any file of the user's).
bool opensAsRegularFile(const std::string& dir, const std::string& path) {
  return files::OpenRegular(path, files::Confinement::Within(dir).NoFinalLink()).ok();
}

bool hasPythonMetadataDir(const std::string& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const std::string name = it->path().filename().string();
    if (it->is_directory(type_ec) && (name.ends_with(".dist-info") || name.ends_with(".whl-info"))) return true;
  }
  return false;
}

}  // namespace

Analysis Analyzer::analyzeDirectory(const Context& ctx, const std::string& dir) {
  if (isNpmCache(dir)) {
    if (verbose_) printf("Detected npm cache: {}\n", dir);
    return VerifyNpmCache(ctx, dir);
  }
  if (isPnpmStore(dir)) {
    if (verbose_) printf("Detected pnpm store: {}\n", dir);
    return VerifyPnpmStore(ctx, dir);
  }
  if (isNodeModules(dir)) {
    if (verbose_) printf("Detected npm node_modules: {}\n", dir);
    return VerifyNodeModules(ctx, dir);
  }
  if (IsPythonVirtualEnv(dir)) {
    if (verbose_) printf("Detected Python virtual environment: {}\n", dir);
    return analyzePythonPackagesWithSBOM(ctx, dir);
  }
  if (IsPythonSitePackagesDir(dir)) {
    if (verbose_) printf("Detected Python site-packages directory: {}\n", dir);
    if (hasPythonMetadataDir(dir)) return analyzePythonSitePackages(ctx, dir);
  }
  if (verbose_) printf("Looking for ecosystems artifacts in directory: {}\n", dir);
  Result result;
  result.Details = "No verified artifacts found in directory";
  (void)processDirNestedArchivesRecursive(ctx, dir, result, 0, kMaxDirDepth, kDirWorkers);
  if (result.NestedResults.empty()) result.Details = "No artifacts found in directory";
  return {std::move(result), {}};
}

Error Analyzer::processDirNestedArchivesRecursive(const Context& ctx, const std::string& dir, Result& result, int depth,
                                                  int max_depth, int workers) {
  if (depth > max_depth) return {};
  std::error_code ec;
  std::vector<fs::directory_entry> entries = sortedEntries(dir, ec);
  if (ec) {
    if (verbose_) printf("Warning: Failed to read directory: {}\n", ec.message());
    return NewError(ec.message());
  }
  std::vector<std::string> archives, subdirs;
  for (const fs::directory_entry& e : entries) {
    const std::string name = e.path().filename().string();
    const std::string path = (fs::path(dir) / name).string();
    std::error_code type_ec;
    if (e.is_directory(type_ec) && !e.is_symlink(type_ec)) {
      subdirs.push_back(path);
    } else if (filetypes::IsArchiveFile(name)) {
      if (!opensAsRegularFile(dir, path)) {
        if (verbose_) printf("Skipping {}: not a regular file\n", path);
        continue;
      }
      if (verbose_) printf("Found nested archive in directory: {}\n", path);
      archives.push_back(path);
    }
  }
  auto [child, cancel] = WithCancel(ctx);
  struct Cancel {
    CancelFunc& f;
    ~Cancel() { f(); }
  } cancelAtEnd{cancel};
  if (!archives.empty()) {
    ArchiveWorkerPool pool(child, *this, workers);
    ArchiveWorkerPool::Batch batch = pool.ProcessArchives(archives);
    if (batch.err && verbose_) printf("Warning: Error while processing archives: {}\n", batch.err.Message());
    for (NestedResult& n : batch.results) result.NestedResults.push_back(std::move(n));
  }
  for (const std::string& sub : subdirs) {
    if (verbose_) printf("Recursing into directory: {}\n", sub);
    if (Error err = processDirNestedArchivesRecursive(child, sub, result, depth + 1, max_depth, workers); err && verbose_) {
      printf("Warning: Failed to process directory: {}\n", err.Message());
    }
  }
  return {};
}

}  // namespace zolva::analyzer
