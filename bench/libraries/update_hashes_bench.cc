// RunJS on a generated 10,000-entry package-lock.json v3, every entry
// updated (in-memory registry: parse, edit, diff, write), beside a
// `node -e` one-liner making the same edit on the same file (parse, set
// each integrity, stringify, write), and the whole `zolva libraries
// update-hashes` process against the loopback registry. One run; each
// figure is the best of a few rounds.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "base/base64.h"
#include "base/printable.h"
#include "base/sha256.h"
#include "bench/timing.h"
#include "fake/librariesregistry/fake_registry.h"
#include "libraries/updatehashes/updatehashes.h"

namespace {

namespace fs = std::filesystem;
using zolva::bench::Clock;

constexpr int kEntries = 10000;
constexpr int kRounds = 5;

// The node script further down repeats this construction, so a change here must be made there too
// or the two outputs will differ.
std::string sri(const std::string& seed) { return "sha512-" + zolva::base64::Encode(zolva::Sha256(seed) + zolva::Sha256(seed + "+")); }
std::string name(int i) { return "pkg-" + std::to_string(i); }

// Two-space indentation and the final newline match what JSON.stringify(j, null, 2) plus a newline
// writes. The byte comparison with node's file depends on this layout.
std::string lockfile() {
  std::string out = "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"lockfileVersion\": 3,\n  \"requires\": true,\n"
                    "  \"packages\": {\n    \"\": {\n      \"name\": \"app\",\n      \"version\": \"1.0.0\"\n    }";
  for (int i = 0; i < kEntries; ++i) {
    out += ",\n    \"node_modules/" + name(i) + "\": {\n      \"version\": \"1.0.0\",\n      \"resolved\": "
           "\"https://registry.npmjs.org/" + name(i) + "/-/" + name(i) + "-1.0.0.tgz\",\n      \"integrity\": \"" +
           sri(name(i)) + "\",\n      \"license\": \"MIT\"\n    }";
  }
  return out + "\n  }\n}\n";
}

// Answers from the name alone, with no network and no regard to the version. The "-zvr" seed
// differs from the one in the lockfile, so every entry has a new integrity to receive.
class MemoryClient : public zolva::jslockregistry::Client {
 public:
  zolva::Result<zolva::jslockregistry::PackageInfo> GetPackageInfo(const zolva::Context&, const std::string& n,
                                                                   const std::string&) override {
    return zolva::jslockregistry::PackageInfo{sri(n + "-zvr"), "", ""};
  }
};

// Replaces the whole file. The temporary stream closes before the function returns, so the next
// reader sees all of the text.
void reset(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// User plus system seconds of this process (every thread) or of its
// finished children.
double cpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  // Joins the two parts of a timeval: 1 s and 250,000 µs give 1.25.
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

}  // namespace

// With no argument only RunJS and node are timed; a path to the binary adds the whole-process run,
// and --once stops after the first part. All parts share one lockfile path, so each round must
// write the original text back first.
int main(int argc, char** argv) {
  // --once: a single RunJS and nothing else, for an instruction profile
  // (valgrind --tool=callgrind update_hashes_bench --once).
  const bool once = argc > 1 && std::string_view(argv[1]) == "--once";
  // Stays empty under --once, so the flag is never taken for the path of a binary.
  const std::string zolvaBin = argc > 1 && !once ? argv[1] : "";
  const int rounds = once ? 1 : kRounds;
  fs::path dir = fs::temp_directory_path() / ("zolva-update-hashes-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "package-lock.json").string();
  const std::string text = lockfile();

  MemoryClient client;
  double ours = 1e9, oursCPU = 1e9;
  std::string oursOut;
  std::ostringstream sink;
  for (int r = 0; r < rounds; ++r) {
    // The previous round left updated entries in the file, and without the reset later rounds
    // would not measure the same edit. It happens before the clock starts.
    reset(path, text);
    // Empties the diff of the previous round, so the size printed later is that of one run and not
    // the sum of all.
    sink.str("");
    zolva::updatehashes::Options opts;
    opts.lockfilePath = path;
    opts.out = zolva::printable::Writer(sink);
    auto start = Clock::now();
    double cpu = cpuSeconds(RUSAGE_SELF);
    auto got = zolva::updatehashes::RunJS(zolva::Context::Background(), client, opts);
    // Wall and CPU minimums are kept apart and may come from different rounds.
    ours = std::min(ours, zolva::bench::since(start));
    oursCPU = std::min(oursCPU, cpuSeconds(RUSAGE_SELF) - cpu);
    // The error is tested first, so result is read only when there is none. Anything but 10,000
    // updated entries also ends the benchmark, since a partial edit would give a misleading time.
    if (got.err || got.result->UpdatedPackages != kEntries) {
      std::fprintf(stderr, "RunJS failed: %s\n", got.err.Message().c_str());
      return 1;
    }
  }
  std::printf("entries: %d, lockfile: %zu bytes, diff: %zu bytes\n", kEntries, text.size(), sink.str().size());
  std::printf("RunJS (parse, edit, diff, write):     %.3f s (CPU %.3f s)\n", ours, oursCPU);
  // Our output must be kept now, because the node rounds overwrite the same path.
  oursOut = slurp(path);
  if (once) {
    fs::remove_all(dir);
    return 0;
  }

  // The same edit by node: the new integrity appended to each entry.
  const std::string script = dir.string() + "/edit.js";
  // slice(13) drops "node_modules/", so "node_modules/pkg-7" becomes "pkg-7", and the empty key of
  // the root project is skipped. The two digests, over name-zvr and name-zvr+, are those sri(name
  // + "-zvr") joins.
  std::ofstream(script) << "const fs=require('fs'),c=require('crypto');const f=process.argv[2];"
                           "const j=JSON.parse(fs.readFileSync(f,'utf8'));"
                           "for(const [k,v] of Object.entries(j.packages)){if(!k)continue;"
                           "const n=k.slice(13);const a=c.createHash('sha256').update(n+'-zvr').digest();"
                           "const b=c.createHash('sha256').update(n+'-zvr+').digest();"
                           "v.integrity+=' sha512-'+Buffer.concat([a,b]).toString('base64');}"
                           "fs.writeFileSync(f,JSON.stringify(j,null,2)+'\\n');";
  // The shell's exit status is 0 only when node is found on the PATH; otherwise the comparison is
  // left out and the benchmark goes on.
  if (std::system("command -v node >/dev/null 2>&1") == 0) {
    double node = 1e9, nodeCPU = 1e9;
    for (int r = 0; r < kRounds; ++r) {
      reset(path, text);
      // The kernel's figure for children accumulates over the life of the process, so only the
      // difference around the call belongs to this round. It includes the shell that starts node.
      double cpu = cpuSeconds(RUSAGE_CHILDREN);
      node = std::min(node, zolva::bench::timeShell("node " + script + " " + path));
      nodeCPU = std::min(nodeCPU, cpuSeconds(RUSAGE_CHILDREN) - cpu);
    }
    std::printf("node -e (parse, set, stringify, write): %.3f s (CPU %.3f s)\n", node, nodeCPU);
    // Both append the same value to every integrity in the same layout.
    std::printf("files written alike: %s\n", slurp(path) == oursOut ? "yes" : "NO");
  } else {
    std::printf("node: not installed, no comparison\n");
  }

  if (!zolvaBin.empty()) {
    zolva::fake::LibrariesRegistry reg;
    std::string url = reg.Start();
    // Uses the same integrity seed as MemoryClient, so the full process is offered the same new
    // values as RunJS was.
    for (int i = 0; i < kEntries; ++i) reg.AddNpmVersion(name(i), "1.0.0", sri(name(i) + "-zvr"), "");
    double whole = 1e9, wholeCPU = 1e9;
    for (int r = 0; r < kRounds; ++r) {
      reset(path, text);
      // The cd lets the command name the lockfile relatively, and HOME points to the temporary
      // directory so that the user's own home is not used. The time covers process start and the
      // lookups as well as the edit.
      std::string cmd = "cd " + dir.string() + " && HOME=" + dir.string() + " " + zolvaBin +
                        " libraries update-hashes package-lock.json --ecosystems-url " + url +
                        " --no-auth -o none >/dev/null";
      // Counting children only leaves out the CPU time that this process itself spends.
      double cpu = cpuSeconds(RUSAGE_CHILDREN);
      whole = std::min(whole, zolva::bench::timeShell(cmd));
      wholeCPU = std::min(wholeCPU, cpuSeconds(RUSAGE_CHILDREN) - cpu);
    }
    std::printf("zolva libraries update-hashes on the loopback registry (%d lookups): %.3f s (CPU of zolva %.3f s)\n",
                kEntries, whole, wholeCPU);
  }
  fs::remove_all(dir);
  return 0;
}
