// yaml_shapes SHAPE BYTES: reads one text of about BYTES bytes of a shape
// the YAML reader must take in time linear in it and in memory flat per
// byte, built in memory, and prints the read's seconds, the process's
// peak resident memory in KiB and that peak per input byte. The allocator
// is tuned as the program tunes it. Shapes:
//   plain        "a: b" lines
//   dash         one line of "- " and an "x" (refused at the depth bound)
//   flow         one line "[1,1,...]"
//   flowmap      one line "{a: 1, a: 1, ...}"
//   entries      "- 1" lines
//   nulls        a key and "-" lines: empty entries, each mended
//   documents    "--- 1" lines
//   entries-N    "f: ..." lines with N empty entries of a sequence spread in
//   headers-N    the same with N block scalars whose header stands on its own line
// yaml_shapes.sh runs them in turn and sets the figures side by side.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/allocator.h"
#include "base/yaml.h"

namespace {

std::string filled(size_t bytes, int places, const char* unit) {
  const std::string value(60, 'v');
  size_t lines = bytes / (value.size() + 10) + 1;
  std::string text;
  text.reserve(bytes + 64);
  for (size_t i = 0, placed = 0; i < lines; ++i) {
    if (placed < static_cast<size_t>(places) && i * static_cast<size_t>(places) >= placed * lines)
      text += fmt::format(fmt::runtime(unit), placed++);
    else
      text += fmt::format("f{:07}: {}\n", i, value);
  }
  return text;
}

std::string shape(const std::string& name, size_t bytes) {
  std::string text;
  if (name == "plain") {
    while (text.size() < bytes) text += "a: b\n";
  } else if (name == "dash") {
    while (text.size() + 2 < bytes) text += "- ";
    text += "x";
  } else if (name == "flow") {
    text = "[1";
    while (text.size() + 2 < bytes) text += ",1";
    text += "]";
  } else if (name == "nulls") {
    text = "k:\n";
    while (text.size() < bytes) text += "-\n";
  } else if (name == "entries") {
    while (text.size() < bytes) text += "- 1\n";
  } else if (name == "documents") {
    while (text.size() < bytes) text += "--- 1\n";
  } else if (name == "flowmap") {
    text = "{a: 1";
    while (text.size() + 6 < bytes) text += ", a: 1";
    text += "}";
  } else if (name.rfind("entries-", 0) == 0) {
    text = filled(bytes, std::atoi(name.c_str() + 8), "k{:07}:\n-\n- xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n");
  } else if (name.rfind("headers-", 0) == 0) {
    text = filled(bytes, std::atoi(name.c_str() + 8), "k{:07}:\n  !!str |\n  xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n");
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: yaml_shapes SHAPE BYTES\n");
    return 2;
  }
  zolva::TuneAllocator();
  std::string text = shape(argv[1], std::strtoull(argv[2], nullptr, 10));
  if (text.empty()) {
    std::fprintf(stderr, "yaml_shapes: unknown shape %s\n", argv[1]);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  zolva::yaml::StreamRead read = zolva::yaml::ReadDocuments(text);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s %zu bytes: %.3f s, peak %ld KiB, %.1f B per byte, %s\n", argv[1], text.size(), seconds,
              usage.ru_maxrss, static_cast<double>(usage.ru_maxrss) * 1024 / static_cast<double>(text.size()),
              read.Err ? read.Err.Message().c_str() : "read");
  return 0;
}
