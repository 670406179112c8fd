#include "images/discover/scan.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/taskgroup.h"
#include "images/dockerfile/extract.h"
#include "images/imageref/imageref.h"

namespace zolva::discover {

namespace {

enum class Kind { kDockerfile, kStructured, kText };

struct Job {
  const std::string* path;
  Kind kind;
  const std::string* appVersion = nullptr;  // a structured file's chart's
};

struct FileScan {
  RefList refs;
  Error problem;
};

FileScan scanFile(const images::tree::Tree& tree, const Job& job) {
  const std::string& path = *job.path;
  FileScan out;
  Result<std::string> content = tree.ReadFile(path);
  if (!content.ok()) {
    if (job.kind != Kind::kText) out.problem = Wrapf(content.error(), "reading {}", path);
    return out;  // text files are a best effort
  }
  if (job.kind == Kind::kDockerfile) {
    Result<std::vector<Ref>> refs = dockerfile::Extract(path, *content);
    if (refs.ok()) out.refs = RefList(*refs);
    else out.problem = refs.error();
    return out;
  }
  imageref::Extracted got = job.kind == Kind::kStructured
                                ? imageref::ExtractStructured(path, *content, *job.appVersion)
                                : imageref::ExtractText(path, *content);
  out.refs = std::move(got.Refs);
  out.problem = got.Err;
  return out;
}

Error tooManyReferences() {
  return Errorf("too many image references: more than {} in one run; scan a smaller folder", kMaxReferences);
}

// Files are read and parsed on a few threads (each one is independent and a
// project holds thousands); results keep the order of `jobs`. Once the
// references found pass the cap, files not yet read are skipped.
Result<std::vector<FileScan>> scanAll(const images::tree::Tree& tree, const std::vector<Job>& jobs) {
  std::vector<FileScan> results(jobs.size());
  std::atomic<size_t> found{0};
  int workers = static_cast<int>(std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 8));
  TaskGroup group(Context::Background(), workers);
  for (size_t i = 0; i < jobs.size(); ++i) {
    group.Go([&, i](const Context&) -> Error {
      if (found.load() > kMaxReferences) return Error();
      results[i] = scanFile(tree, jobs[i]);
      found += results[i].refs.size();
      return Error();
    });
  }
  if (Error err = group.Wait()) return err;  // out of memory, or no thread would start
  if (found.load() > kMaxReferences) return tooManyReferences();
  return results;
}

}  // namespace

Result<ScanResult> Scan(const images::tree::Tree& tree) {
  dockerfile::WalkResult dockerfiles = dockerfile::Walk(tree);
  if (dockerfiles.Err) return Wrap(dockerfiles.Err, "walking Dockerfiles");
  imageref::WalkResult files = imageref::Walk(tree);
  if (files.Err) return Wrap(files.Err, "walking image reference files");

  std::vector<Job> jobs;
  jobs.reserve(dockerfiles.Paths.size() + files.Structured.size() + files.Text.size());
  for (const std::string& p : dockerfiles.Paths) jobs.push_back({&p, Kind::kDockerfile});
  // The appVersion of the chart beside each structured file, its
  // Chart.yaml read once for every file of its folder.
  std::map<std::string, std::string, std::less<>> appVersions;
  for (const std::string& p : files.Structured) {
    auto [at, added] = appVersions.try_emplace(images::tree::Dir(p));
    if (added) at->second = imageref::AppVersion(tree, p);
    jobs.push_back({&p, Kind::kStructured, &at->second});
  }
  for (const std::string& p : files.Text) jobs.push_back({&p, Kind::kText});

  ScanResult out;
  out.Files = static_cast<int>(jobs.size());
  ZOLVA_ASSIGN_OR_RETURN(std::vector<FileScan> all, scanAll(tree, jobs));
  for (FileScan& f : all) {
    if (f.problem) out.Problems.push_back(std::move(f.problem));
    out.Refs.Append(std::move(f.refs));
    f.refs = RefList();
  }
  return out;
}

}  // namespace zolva::discover
