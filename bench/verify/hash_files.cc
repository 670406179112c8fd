// Hashes files with the engine's streaming hasher, one thread per file:
//   hash_files ALGORITHM FILE...
// Prints "<hex>  <file>" per file, like sha256sum.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/file_hash.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hash_files ALGORITHM FILE...\n");
    return 2;
  }
  std::vector<std::string> sums(argc - 2);
  std::vector<std::thread> threads;
  bool failed = false;
  for (int i = 2; i < argc; ++i) {
    threads.emplace_back([&, i] {
      auto got = zolva::files::HashFileHex(argv[i], argv[1], zolva::files::Confinement::OwnTemporary());
      if (got.ok()) {
        sums[i - 2] = *got;
      } else {
        failed = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 2; i < argc; ++i) std::printf("%s  %s\n", sums[i - 2].c_str(), argv[i]);
  return failed ? 1 : 0;
}
