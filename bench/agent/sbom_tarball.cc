// The SBOM of an image tarball ("docker save" or OCI layout tar), timed.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include "agent/analysis/sbom.h"
#include "oci/tarball.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s IMAGE.tar\n", argv[0]);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto img = zolva::oci::tarball::ImageFromPath(argv[1]);
  if (!img.ok()) {
    std::fprintf(stderr, "%s\n", img.error().Message().c_str());
    return 1;
  }
  auto sbom = zolva::agent::analysis::SBOMOfImage(zolva::Context::Background(), **img);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!sbom.ok()) {
    std::fprintf(stderr, "%s\n", sbom.error().Message().c_str());
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("SBOM: %zu packages, %zu files in %.3fs, peak RSS %ld MiB\n", (*sbom)->Packages.size(),
              (*sbom)->Files.size(), secs, ru.ru_maxrss / 1024);
  return 0;
}
