// The layer extractor over a tar file: `layer_extract <tar> <dir>` unpacks
// it as an image layer is unpacked (streamed, safe entries, the default
// caps) and prints the seconds taken; `layer_extract --image <tar> <tmp>`
// verifies a saved image of it whole and prints the seconds and the peak
// disk use of <tmp>, polled every 50 ms.
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "libraries/verify/analyzer.h"
#include "libraries/verify/layer_extract.h"
#include "oci/tarball.h"

namespace {

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

unsigned long long usedBytes(const std::string& dir) {
  struct statvfs s;
  if (::statvfs(dir.c_str(), &s) != 0) return 0;
  return (s.f_blocks - s.f_bfree) * s.f_frsize;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zolva;
  if (argc == 4 && std::string(argv[1]) == "--image") {
    ::setenv("TMPDIR", argv[3], 1);
    const unsigned long long base = usedBytes(argv[3]);
    std::atomic<bool> done{false};
    unsigned long long peak = 0;
    std::thread poll([&] {
      while (!done) {
        peak = std::max(peak, usedBytes(argv[3]));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    auto a = analyzer::NewAnalyzer();
    const auto start = std::chrono::steady_clock::now();
    analyzer::Analysis got = a->Analyze(Context::Background(), std::string("docker-archive:") + argv[2]);
    const double secs = since(start);
    done = true;
    poll.join();
    if (got.err) std::fprintf(stderr, "%s\n", got.err.Message().c_str());
    std::printf("whole image: %.2f s, peak disk %.0f MiB\n", secs, (peak > base ? peak - base : 0) / 1048576.0);
    return got.result ? 0 : 1;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: layer_extract <tar> <dir> | --image <tar> <tmp>\n");
    return 2;
  }
  auto in = oci::tarball::OpenFile(argv[1]);
  if (!in.ok()) return 1;
  int64_t left = int64_t{16} << 30;
  analyzer::LayerStreamOptions opts;
  opts.limits.maxEntries = 1'000'000;
  opts.limits.charge = [&](int64_t n) { return (left -= n) >= 0; };
  const auto start = std::chrono::steady_clock::now();
  Status s = analyzer::ExtractLayerStream(Context::Background(), **in, argv[2], opts);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.error().Message().c_str());
    return 1;
  }
  std::printf("layer_extract: %.2f s\n", since(start));
  return 0;
}
