// The SBOM of an image tarball as the engine exports it ("docker save"), timed.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include "agent/analysis/sbom.h"
#include "oci/tarball.h"

// Exits with 2 on wrong usage, 1 when the tarball can't be opened or its SBOM fails, and 0 once
// the figures are printed.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s IMAGE.tar\n", argv[0]);
    return 2;
  }
  // The clock starts ahead of OpenFile, so the figure covers opening the tarball as well as
  // building the SBOM.
  auto start = std::chrono::steady_clock::now();
  auto file = zolva::oci::tarball::OpenFile(argv[1]);
  if (!file.ok()) {
    std::fprintf(stderr, "%s\n", file.error().Message().c_str());
    return 1;
  }
  auto sbom = zolva::agent::analysis::SBOMOfExport(zolva::Context::Background(), std::move(*file));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!sbom.ok()) {
    std::fprintf(stderr, "%s\n", sbom.error().Message().c_str());
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in KiB, so 204800 prints as 200 MiB.
  std::printf("SBOM: %zu packages, %zu files in %.3fs, peak RSS %ld MiB\n", (*sbom)->Packages.size(),
              (*sbom)->Files.size(), secs, ru.ru_maxrss / 1024);
  return 0;
}
