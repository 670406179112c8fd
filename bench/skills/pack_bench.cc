// Pack, Unpack and the lock files' FolderHash of a generated skill folder
// (10 MiB in 5,000 files over 50 sub-folders), and once each, for
// comparison, the system tar's reproducible stream of the same folder and
// `find | sort | xargs cat` piped into sha256sum.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "oci/image.h"
#include "skills/artifact/artifact.h"
#include "skills/lock.h"

namespace {

namespace fs = std::filesystem;
namespace artifact = zolva::skills::artifact;

constexpr int kFiles = 5000;
constexpr size_t kTotal = 10 << 20;

const std::string& folder() {
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/zolva-skill-bench-XXXXXX";
    auto* d = new std::string(::mkdtemp(tmpl));
    std::ofstream(*d + "/SKILL.md") << "---\nname: bench\ndescription: d\n---\n";
    std::string chunk(kTotal / kFiles, 'x');
    for (int i = 0; i < kFiles; ++i) {
      fs::path p = fs::path(*d) / ("dir" + std::to_string(i % 50)) / ("file" + std::to_string(i) + ".txt");
      fs::create_directories(p.parent_path());
      chunk[0] = static_cast<char>('a' + i % 26);
      std::ofstream(p, std::ios::binary) << chunk;
    }
    return d;
  }();
  return *dir;
}

void BM_Pack(benchmark::State& state) {
  for (auto _ : state) {
    auto img = artifact::Pack(folder(), {.Name = "bench", .Description = "d"});
    if (!img.ok()) state.SkipWithError(img.error().Message().c_str());
    benchmark::DoNotOptimize(img);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond);

void BM_Unpack(benchmark::State& state) {
  auto img = artifact::Pack(folder(), {.Name = "bench", .Description = "d"});
  std::string out = folder() + "-out";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    auto s = artifact::Unpack(**img, out, zolva::files::Confinement::OwnTemporary());
    if (!s.ok()) state.SkipWithError(s.error().Message().c_str());
  }
  fs::remove_all(out);
}
BENCHMARK(BM_Unpack)->Unit(benchmark::kMillisecond);

// One run of the system tar's reproducible stream into sha256sum.
void BM_SystemTar(benchmark::State& state) {
  std::string cmd = "cd '" + folder() +
                    "' && tar --sort=name --owner=0 --group=0 --mtime=@0 -cf - . | sha256sum > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("tar failed");
  }
}
BENCHMARK(BM_SystemTar)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FolderHash(benchmark::State& state) {
  for (auto _ : state) {
    auto h = zolva::skills::FolderHash(folder());
    if (!h.ok()) state.SkipWithError(h.error().Message().c_str());
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_FolderHash)->Unit(benchmark::kMillisecond);

// The same bytes hashed by the system tools in byte order of the paths.
void BM_SystemFindCat(benchmark::State& state) {
  std::string cmd = "cd '" + folder() + "' && find . -type f -print0 | sort -z | xargs -0 cat | sha256sum > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");
  }
}
BENCHMARK(BM_SystemFindCat)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  folder();  // generated before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(folder());
  return 0;
}
