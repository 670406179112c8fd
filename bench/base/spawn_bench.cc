// What starting a child costs root, for itself and for the account whose
// HOME it was given (a git on their checkout): the identity's thread, the
// copy the account finds, and the environment it is handed. Run as root.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/subprocess.h"

namespace {

namespace fs = std::filesystem;
constexpr uid_t kAccount = 61250;

// A HOME of the account's and a folder of root's, made once.
struct Folders {
  std::string top, home, roots;
  Folders() {
    char tmpl[] = "/tmp/zolva-spawn-bench-XXXXXX";
    top = ::mkdtemp(tmpl) ? tmpl : "";
    ::chmod(top.c_str(), 0755);
    home = top + "/home";
    roots = top + "/roots";
    fs::create_directories(home);
    fs::create_directories(roots);
    if (::chown(home.c_str(), kAccount, kAccount) != 0) home.clear();
    ::setenv("HOME", home.c_str(), 1);
  }
  ~Folders() { fs::remove_all(top); }
};

const Folders& folders() {
  static Folders made;
  return made;
}

void runTrue(benchmark::State& state, const std::string& actsOn, bool onAThread = false) {
  if (::geteuid() != 0 || folders().home.empty()) {
    state.SkipWithError("starts a child as another account: needs root");
    return;
  }
  zolva::Result<zolva::subprocess::Program> program = zolva::subprocess::Find("true");
  if (!program.ok()) {
    state.SkipWithError(program.error().Message().c_str());
    return;
  }
  zolva::subprocess::Streams io;
  io.actsOn = actsOn;
  for (auto _ : state) {
    zolva::Result<int> status = 1;
    if (onAThread) std::thread([&] { status = zolva::subprocess::Run(*program, {}, io); }).join();
    else status = zolva::subprocess::Run(*program, {}, io);
    if (!status.ok() || *status != 0) {
      state.SkipWithError("true did not run");
      return;
    }
  }
}

void BM_SpawnForRoot(benchmark::State& state) { runTrue(state, folders().roots); }
BENCHMARK(BM_SpawnForRoot)->Unit(benchmark::kMicrosecond);

// Root's, started from a thread of its own as the account's are: what
// that thread costs.
void BM_SpawnForRootOnAThread(benchmark::State& state) { runTrue(state, folders().roots, true); }
BENCHMARK(BM_SpawnForRootOnAThread)->Unit(benchmark::kMicrosecond);

void BM_SpawnForTheAccount(benchmark::State& state) { runTrue(state, folders().home); }
BENCHMARK(BM_SpawnForTheAccount)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
