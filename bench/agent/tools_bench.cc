// Two of the agent's tools on large inputs, timed in this process (so the
// figure is the tool's, not a program start), each beside its shell peer in
// one run:
//   list_context_files "." over a generated 200,000-file tree (a
//   node_modules and a .dockerignore of 50 patterns) beside
//   `find . -type f | wc -l`;
//   grep_build_logs over a generated 100 MB log beside `grep -nE` with the
//   same pattern (its output to a file: grep stops at the first match when
//   writing to /dev/null).
//     agent_tools_bench [FILES] [LOG-MiB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench/timing.h"
#include "agent/tools/context_files.h"
#include "agent/tools/inspect_tools.h"
#include "agent/tools/tool.h"
#include "base/files.h"

namespace {

namespace fs = std::filesystem;
using namespace zolva;
using namespace zolva::agent::tools;
using zolva::bench::Clock;
using zolva::bench::since;

using zolva::bench::timeShell;

void report(const char* what, double ours, const char* peer, double theirs) {
  std::printf("%-44s %7.3f s\n%-44s %7.3f s\n  ratio (ours/theirs): %.2f\n", what, ours, peer, theirs, ours / theirs);
}

// Sources in 1,000 folders and a node_modules of packages, the rest of the
// files; 50 ignore patterns, one of them node_modules.
void writeTree(const std::string& root, int files) {
  std::ofstream ignore(root + "/.dockerignore");
  ignore << "node_modules\n";
  for (int i = 1; i < 50; ++i) ignore << fmt::format("**/generated-{}/*.tmp\n", i);
  ignore.close();
  for (int i = 0; i < files; ++i) {
    const bool module = i % 2 == 0;
    const std::string dir = module ? fmt::format("{}/node_modules/pkg{}/lib", root, i % 2000)
                                   : fmt::format("{}/src/d{}", root, i % 1000);
    if (i < 4000) fs::create_directories(dir);
    std::ofstream(fmt::format("{}/f{}.js", dir, i)) << "x";
  }
}

class FileLogs : public LogStore {
 public:
  explicit FileLogs(std::string dir) : dir_(std::move(dir)) {}
  Result<files::FileView> LoadLog(const std::string& id) override {
    return files::FileView::Open(dir_ + "/" + id + ".log", files::Confinement::OwnTemporary());
  }
  Status StoreLog(const std::string&, const std::string&) override { return OkStatus(); }

 private:
  std::string dir_;
};

// Package fetches with a stage line every 50,000 lines and an error in
// about one line of a thousand.
void writeLog(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  size_t written = 0;
  uint64_t seed = 1;
  for (size_t i = 0; written < bytes; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    std::string line =
        i % 50000 == 0 ? fmt::format("Step {}/40 : FROM debian:12 AS stage{}\n", i / 50000, i / 50000)
        : (seed >> 33) % 1000 == 0
            ? fmt::format("#{} ERROR: failed to fetch package libfoo{} from mirror\n", i, i)
            : fmt::format("#{} 12.3 Get:{} http://deb.debian.org/debian bookworm/main amd64 libbar{} amd64 1.2.3-4 [123 kB]\n",
                          i, i, i);
    out << line;
    written += line.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 200000;
  const size_t logBytes = static_cast<size_t>(argc > 2 ? std::atoi(argv[2]) : 100) << 20;
  char tmpl[] = "/tmp/zolva-agent-tools-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string tree = dir + "/context";
  fs::create_directories(tree);
  writeTree(tree, files);
  writeLog(dir + "/b1.log", logBytes);
  timeShell("cat " + dir + "/b1.log > /dev/null");  // the page cache warm for both
  timeShell("cd " + tree + " && find . -type f > /dev/null");

  ListContextFilesTool list(tree);
  auto start = Clock::now();
  auto listed = list.Execute(Context::Background(), R"({"pattern":"."})");
  const double ours = since(start);
  if (!listed.ok()) std::fprintf(stderr, "%s\n", listed.error().Message().c_str());
  const double theirs = timeShell("cd " + tree + " && find . -type f | wc -l > /dev/null");
  std::printf("tree of %d files; answer of %zu bytes\n", files, listed.ok() ? listed->size() : 0);
  report("list_context_files \".\"", ours, "find . -type f | wc -l", theirs);

  GrepBuildLogsTool grep;
  Context ctx = WithLogStore(Context::Background(), std::make_shared<FileLogs>(dir));
  start = Clock::now();
  auto found = grep.Execute(ctx, R"({"build_id":"b1","pattern":"ERROR: failed"})");
  const double oursGrep = since(start);
  if (!found.ok()) std::fprintf(stderr, "%s\n", found.error().Message().c_str());
  const double theirsGrep = timeShell("grep -nE 'ERROR: failed' " + dir + "/b1.log > " + dir + "/grep.out");
  std::printf("log of %zu MiB; answer of %zu bytes\n", logBytes >> 20, found.ok() ? found->size() : 0);
  report("grep_build_logs", oursGrep, "grep -nE", theirsGrep);
  fs::remove_all(dir);
  return listed.ok() && found.ok() ? 0 : 1;
}
