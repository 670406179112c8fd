// Reading and writing whole files, as the tests check what a program wrote
// and set up what it reads.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zolva::testing {

// The bytes of the file at `path`; "" when it cannot be read.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `data` to `path`, making the folders on the way.
inline void WriteText(const std::filesystem::path& path, const std::string& data) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// The text with every line feed preceded by a carriage return, as a file
// written on Windows holds it.
inline std::string WithCRLF(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace zolva::testing
