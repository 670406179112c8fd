// Update-all of a generated uv.lock: 500 packages with 20 wheels each, every
// package pointed at registry files with new hashes (manylinux wheels under
// other names, the rest by exact name). The input is generated in memory.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "libraries/pylockfile/uv.h"

namespace {

namespace py = zolva::pylockfile;

// Sets the length of both the lock and the registry lists. The benchmarks index in.files with it,
// so the two must be generated from the same count.
constexpr int kPackages = 500;
const char* const kPythons[] = {"cp310", "cp311", "cp312", "cp313", "cp314"};

// Builds 64 hex digits from three 8-digit fields: the 24 characters double to 48, then 96, and are
// cut to 64. The lock uses salt 0 and the registry salt 1, so the same package and file get a
// different hash on each side and every matched file needs an edit.
std::string digest(int package, int file, int salt) {
  std::string d = fmt::format("{:08x}{:08x}{:08x}", package, file, salt);
  while (d.size() < 64) d += d;
  return d.substr(0, 64);
}

// Returns 5 Pythons times 4 platforms, 20 names, in the same order for both values of `registry`,
// so index w means the same wheel on both sides. For p = 3 the first is
// pkg3-1.0-cp310-cp310-manylinux_2_17_x86_64.manylinux2014_x86_64.whl in the lock and
// pkg3-1.0+zvr1-cp310-cp310-manylinux_2_28_x86_64.whl in the registry.
std::vector<std::string> wheelNames(int p, bool registry) {
  std::string version = registry ? "1.0+zvr1" : "1.0";
  std::string glibc = registry ? "manylinux_2_28" : "manylinux_2_17";
  std::vector<std::string> names;
  for (const char* py : kPythons) {
    std::string base = fmt::format("pkg{}-{}-{}-{}-", p, version, py, py);
    names.push_back(base + glibc + "_x86_64" + (registry ? "" : ".manylinux2014_x86_64") + ".whl");
    names.push_back(base + glibc + "_aarch64" + (registry ? "" : ".manylinux2014_aarch64") + ".whl");
    // The musllinux and Windows names ignore `version` and `glibc`, which keeps them identical on
    // both sides.
    names.push_back(fmt::format("pkg{}-1.0-{}-{}-musllinux_1_2_x86_64.whl", p, py, py));
    names.push_back(fmt::format("pkg{}-1.0-{}-{}-win_amd64.whl", p, py, py));
  }
  return names;
}

std::string generateLock() {
  std::string out = "version = 1\nrevision = 2\nrequires-python = \">=3.10\"\n";
  for (int p = 0; p < kPackages; ++p) {
    out += fmt::format("\n[[package]]\nname = \"pkg{}\"\nversion = \"1.0\"\n"
                       "source = {{ registry = \"https://pypi.org/simple\" }}\n",
                       p);
    // Chains the packages, pkg3 depending on pkg2; pkg0 has no predecessor and gets no
    // dependencies key.
    if (p > 0) out += fmt::format("dependencies = [\n    {{ name = \"pkg{}\" }},\n]\n", p - 1);
    // File number 99 lies outside the wheel indexes 0 to 19, so the sdist hash can't equal a
    // wheel's hash.
    out += fmt::format("sdist = {{ url = \"https://files.pythonhosted.org/packages/aa/bb/pkg{0}-1.0.tar.gz\", "
                       "hash = \"sha256:{1}\", size = 123456, upload-time = \"2025-01-01T00:00:00.000Z\" }}\n",
                       p, digest(p, 99, 0));
    out += "wheels = [\n";
    std::vector<std::string> names = wheelNames(p, false);
    for (size_t w = 0; w < names.size(); ++w) {
      // Doubled braces are fmt's escape for literal ones. The index w also fills the seconds
      // field, which stays valid because w ends at 19.
      out += fmt::format("    {{ url = \"https://files.pythonhosted.org/packages/cc/dd/{}\", hash = \"sha256:{}\", "
                         "size = {}, upload-time = \"2025-01-01T00:00:{:02}.000Z\" }},\n",
                         names[w], digest(p, static_cast<int>(w), 0), 100000 + w, w);
    }
    out += "]\n";
  }
  return out;
}

std::vector<py::PyFile> registryFiles(int p) {
  std::vector<py::PyFile> files;
  const std::string base = "https://zolvane.example/files/";
  const std::string index = "https://zolvane.example/simple";
  files.push_back(py::PyFile{fmt::format("pkg{}-1.0.tar.gz", p), "sha256:" + digest(p, 99, 1),
                             fmt::format("{}pkg{}-1.0.tar.gz", base, p), 123999, index});
  std::vector<std::string> names = wheelNames(p, true);
  for (size_t w = 0; w < names.size(); ++w) {
    // Sizes start at 200000 here and at 100000 in the lock, so they change along with the hashes.
    files.push_back(py::PyFile{names[w], "sha256:" + digest(p, static_cast<int>(w), 1), base + names[w],
                               static_cast<int64_t>(200000 + w), index});
  }
  return files;
}

struct Inputs {
  std::string lock = generateLock();
  std::vector<std::vector<py::PyFile>> files = [] {
    std::vector<std::vector<py::PyFile>> all;
    for (int p = 0; p < kPackages; ++p) all.push_back(registryFiles(p));
    return all;
  }();
};

// Built on the first call and shared by the benchmarks, which call it ahead of their loops to keep
// generation out of the timings.
const Inputs& inputs() {
  static const Inputs in;
  return in;
}

void BM_UvUpdateAll(benchmark::State& state) {
  const Inputs& in = inputs();
  size_t applied = 0;
  for (auto _ : state) {
    // A new handler in each pass makes every pass start from the unedited lock.
    py::UvHandler h;
    if (!h.Parse(in.lock).ok()) state.SkipWithError("parse failed");
    for (int p = 0; p < kPackages; ++p) h.UpdateHashes(fmt::format("pkg{}", p), "1.0", in.files[p], true);
    auto out = h.Marshal();
    benchmark::DoNotOptimize(out);
    // Overwritten in each pass, so the "edits" counter shows the last pass's count, not a sum.
    applied = h.Report().Applied;
  }
  state.counters["edits"] = static_cast<double>(applied);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.lock.size()));
}
BENCHMARK(BM_UvUpdateAll)->Unit(benchmark::kMillisecond);

// The same without the TOML decoding: matching, recording and splicing only.
void BM_UvUpdateAfterParse(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    state.PauseTiming();
    py::UvHandler h;
    if (!h.Parse(in.lock).ok()) state.SkipWithError("parse failed");
    // Construction and parsing stay off the clock, but the handler and the output are destroyed at
    // the end of the body, with the clock running.
    state.ResumeTiming();
    for (int p = 0; p < kPackages; ++p) h.UpdateHashes(fmt::format("pkg{}", p), "1.0", in.files[p], true);
    auto out = h.Marshal();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_UvUpdateAfterParse)->Unit(benchmark::kMillisecond);

void BM_UvParse(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    py::UvHandler h;
    benchmark::DoNotOptimize(h.Parse(in.lock));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.lock.size()));
}
BENCHMARK(BM_UvParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
