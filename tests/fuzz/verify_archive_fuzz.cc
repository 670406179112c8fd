// The tar and zip walks of library verification read archives the user was
// handed: any bytes, as a tar, a gzip-compressed tar or a zip (chosen by the
// first byte), are analysed or refused cleanly, within the byte cap, and
// leave no temporary file behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "fuzz_check.h"
#include "libraries/verify/analyzer.h"

namespace {

namespace fs = std::filesystem;
using zolva::fuzz::Require;

const std::string& workDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/zolva-fuzz-archive-XXXXXX";
    std::string d = ::mkdtemp(tmpl);
    fs::create_directories(d + "/tmp");
    ::setenv("TMPDIR", (d + "/tmp").c_str(), 1);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* kNames[] = {"in.tar", "in.tar.gz", "in.zip"};
  const std::string input = workDir() + "/" + kNames[data[0] % 3];
  std::ofstream(input, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto engine = zolva::analyzer::NewAnalyzer(
      {zolva::analyzer::WithArchiveByteCap(32 << 20), zolva::analyzer::WithWarnOut([](const std::string&) {})});
  zolva::analyzer::Analysis got = engine->Analyze(zolva::Context::Background(), input);
  Require(got.result.has_value() || static_cast<bool>(got.err), "an analysis answers a result or an error");
  Require(fs::is_empty(workDir() + "/tmp"), "no temporary file is left behind");
  fs::remove(input);
  return 0;
}
