// Runs Build with the CLI named by ZOLVANE_TARPEN_CONTAINER_CLI and prints
// the lines captured, the time taken and the peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include "agent/engine/build.h"
#include "agent/shared/progress.h"

int main() {
  std::ostringstream quiet;
  zolva::agent::shared::SetUserOutput(&quiet);
  zolva::agent::docker::BuildOptions o;
  o.Dockerfile = "FROM scratch\n";
  o.Tag = "bench:1";
  auto start = std::chrono::steady_clock::now();
  auto r = zolva::agent::docker::Build(zolva::Context::Background(), o);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().Message().c_str());
    return 1;
  }
  size_t lines = 0;
  for (char c : r->Logs) lines += c == '\n';
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("Build: %zu lines, %zu bytes in %.3fs (%.0f lines/s), success=%d, peak RSS %ld MiB\n", lines,
              r->Logs.size(), secs, lines / secs, r->Success, ru.ru_maxrss / 1024);
  return 0;
}
