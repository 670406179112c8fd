// Without libFuzzer (g++ builds, ordinary ctest runs) the fuzz targets of
// this folder make up this one program: `fuzz_replay NAME INPUT...` feeds
// every file named on the command line, or found in a folder named there,
// to target NAME once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

// Each target's LLVMFuzzerTestOneInput, renamed where its source is
// included (tests/fuzz/CMakeLists.txt).
#define ZOLVA_FUZZ_TARGET(name) extern "C" int zolva_##name##_fuzz(const uint8_t* data, size_t size);
#include "fuzz_replay_targets.inc"
#undef ZOLVA_FUZZ_TARGET

namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
};

constexpr Target kTargets[] = {
#define ZOLVA_FUZZ_TARGET(name) {#name, zolva_##name##_fuzz},
#include "fuzz_replay_targets.inc"
#undef ZOLVA_FUZZ_TARGET
};

const Target* find(const char* name) {
  for (const Target& t : kTargets)
    if (std::strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

bool collect(const fs::path& arg, std::vector<fs::path>* inputs) {
  std::error_code ec;
  if (fs::is_directory(arg, ec)) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(arg, ec))
      if (entry.is_regular_file()) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    inputs->insert(inputs->end(), found.begin(), found.end());
    return !ec;
  }
  if (!fs::is_regular_file(arg, ec)) return false;
  inputs->push_back(arg);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: fuzz_replay NAME INPUT...\n", stderr);
    return 2;
  }
  const Target* target = find(argv[1]);
  if (target == nullptr) {
    std::fprintf(stderr, "replay: no fuzz target %s\n", argv[1]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 2; i < argc; ++i) {
    if (!collect(argv[i], &inputs)) {
      std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 2;
    }
  }
  if (inputs.empty()) {
    std::fputs("replay: no inputs\n", stderr);
    return 2;
  }
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
      return 2;
    }
    target->run(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
