// Runs what `auth configure nuget` runs on an existing config, without the
// write: read, merge, effect, and the chain for the file's folder.
#include <chrono>
#include <cstdio>
#include <string>

#include "libraries/nuget/config.h"
#include "libraries/nuget/merge.h"

// Times the steps of a NuGet config update one after another and stops at the first that fails.
// The path argument feeds both the read and the chain check, while the merge result passes in
// memory to the effect step. Phase times and errors go to stderr and the one-line summary to
// stdout. The exit status is 2 for wrong usage, 1 for a failed step and 0 otherwise.
int main(int argc, char** argv) {
  using namespace zolva;
  if (argc != 2) {
    std::fprintf(stderr, "usage: nuget_config_run CONFIG\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto lap = start;
  // Each call prints the time since the previous one and moves lap forward, so the figures don't
  // overlap.
  auto phase = [&lap](const char* name) {
    auto now = std::chrono::steady_clock::now();
    std::fprintf(stderr, "  %-8s %.3f s\n", name, std::chrono::duration<double>(now - lap).count());
    lap = now;
  };
  Result<std::string> doc = nuget::ReadConfig(argv[1]);
  phase("read");
  // The comma operator prints the error, drops fprintf's result and returns 1.
  if (!doc.ok()) return std::fprintf(stderr, "%s\n", doc.error().Message().c_str()), 1;
  Result<nuget::Merged> merged = nuget::Merge(*doc, "https://libraries.zolvane.dev/dotnet/v3/index.json", "u", "p");
  if (!merged.ok()) return std::fprintf(stderr, "%s\n", merged.error().Message().c_str()), 1;
  phase("merge");
  Result<nuget::Effect> effect = nuget::EffectOf(merged->doc);
  phase("effect");
  if (!effect.ok()) return std::fprintf(stderr, "%s\n", effect.error().Message().c_str()), 1;
  Result<std::vector<nuget::ChainFinding>> defeats = nuget::ChainDefeats(argv[1]);
  if (!defeats.ok()) return std::fprintf(stderr, "%s\n", defeats.error().Message().c_str()), 1;
  phase("chain");
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu other sources, %zu findings, %.3f s inside\n", effect->OtherSources.size(), defeats->size(), took);
  return 0;
}
