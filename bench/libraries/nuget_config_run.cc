// Runs what `auth configure nuget` runs on an existing config, without the
// write: read, merge, effect, and the chain for the file's folder.
#include <chrono>
#include <cstdio>
#include <string>

#include "libraries/nuget/config.h"
#include "libraries/nuget/merge.h"

int main(int argc, char** argv) {
  using namespace zolva;
  if (argc != 2) {
    std::fprintf(stderr, "usage: nuget_config_run CONFIG\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  Result<std::string> doc = nuget::ReadConfig(argv[1]);
  if (!doc.ok()) return std::fprintf(stderr, "%s\n", doc.error().Message().c_str()), 1;
  Result<nuget::Merged> merged = nuget::Merge(*doc, "https://libraries.zolvane.dev/dotnet/v3/index.json", "u", "p");
  if (!merged.ok()) return std::fprintf(stderr, "%s\n", merged.error().Message().c_str()), 1;
  Result<nuget::Effect> effect = nuget::EffectOf(merged->doc);
  if (!effect.ok()) return std::fprintf(stderr, "%s\n", effect.error().Message().c_str()), 1;
  Result<std::vector<nuget::ChainFinding>> defeats = nuget::ChainDefeats(argv[1]);
  if (!defeats.ok()) return std::fprintf(stderr, "%s\n", defeats.error().Message().c_str()), 1;
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu other sources, %zu findings, %.3f s inside\n", effect->OtherSources.size(), defeats->size(), took);
  return 0;
}
