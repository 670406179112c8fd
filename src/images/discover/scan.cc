#include "images/discover/scan.h"

#include <algorithm>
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
};

struct FileScan {
  std::vector<Ref> refs;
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
    if (refs.ok()) out.refs = std::move(*refs);
    else out.problem = refs.error();
    return out;
  }
  imageref::Extracted got = job.kind == Kind::kStructured
                                ? imageref::ExtractStructured(path, *content, imageref::AppVersion(tree, path))
                                : imageref::ExtractText(path, *content);
  out.refs = std::move(got.Refs);
  out.problem = got.Err;
  return out;
}

// Files are read and parsed on a few threads (each one is independent and a
// project holds thousands); results keep the order of `jobs`.
std::vector<FileScan> scanAll(const images::tree::Tree& tree, const std::vector<Job>& jobs) {
  std::vector<FileScan> results(jobs.size());
  int workers = static_cast<int>(std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 8));
  TaskGroup group(Context::Background(), workers);
  for (size_t i = 0; i < jobs.size(); ++i) {
    group.Go([&, i](const Context&) {
      results[i] = scanFile(tree, jobs[i]);
      return Error();
    });
  }
  (void)group.Wait();  // a file's trouble is in its result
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
  for (const std::string& p : files.Structured) jobs.push_back({&p, Kind::kStructured});
  for (const std::string& p : files.Text) jobs.push_back({&p, Kind::kText});

  ScanResult out;
  out.Files = static_cast<int>(jobs.size());
  std::vector<FileScan> all = scanAll(tree, jobs);
  size_t total = 0;
  for (const FileScan& f : all) total += f.refs.size();
  out.Refs.reserve(total);
  for (FileScan& f : all) {
    if (f.problem) out.Problems.push_back(std::move(f.problem));
    out.Refs.insert(out.Refs.end(), std::make_move_iterator(f.refs.begin()), std::make_move_iterator(f.refs.end()));
  }
  return out;
}

}  // namespace zolva::discover
