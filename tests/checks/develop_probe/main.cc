// develop-probe DIR: the session client's loop over ResolveDevelop. It
// starts with DIR's .zolvane/develop.yaml alone, adds each file the
// resolution asks for, and gives up after three calls. The document goes to
// standard output; each needed path and every refusal to standard error.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "checks/authored/authored.h"

namespace {

constexpr int kMaxCalls = 3;

bool readFile(const std::filesystem::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return true;
}

int run(const std::string& dir) {
  namespace authored = zolva::authored;
  std::map<std::string, std::string> files;
  std::string develop;
  if (!readFile(std::filesystem::path(dir) / ".zolvane/develop.yaml", &develop)) {
    std::cerr << "no .zolvane/develop.yaml under " << dir << "\n";
    return 1;
  }
  files[".zolvane/develop.yaml"] = develop;
  for (int call = 0; call < kMaxCalls; ++call) {
    auto r = authored::ResolveDevelop(files);
    if (!r.ok()) {
      if (const auto* d = r.error().As<authored::DiagnosticsError>())
        for (const auto& diag : d->diagnostics()) std::cerr << diag.String() << "\n";
      else
        std::cerr << r.error().Message() << "\n";
      return 1;
    }
    if (r->Needed.empty()) {
      std::cout << r->Document;
      return 0;
    }
    for (const auto& path : r->Needed) {
      std::cerr << "needs " << path << "\n";
      std::string bytes;
      if (!readFile(std::filesystem::path(dir) / path, &bytes)) {
        std::cerr << path << " does not exist\n";
        return 1;
      }
      files[path] = bytes;
    }
  }
  std::cerr << "still unresolved after " << kMaxCalls << " calls\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: develop-probe DIR\n";
    return 2;
  }
  return run(argv[1]);
}
