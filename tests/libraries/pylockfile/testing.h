// Helpers of the Python lockfile tests.
#pragma once

#include <memory>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "libraries/pylockfile/model.h"
#include "support/test_paths.h"

namespace zolva::pylockfile::testing {

inline std::string Testdata(const std::string& name) {
  auto data = files::ReadFile(std::string(ZOLVA_SOURCE_DIR) + "/tests/libraries/pylockfile/testdata/" + name, files::Confinement::OwnTemporary());
  EXPECT_TRUE(data.ok()) << name;
  return data.ok() ? *data : std::string();
}

// A handler chosen for `as_path` and parsed from `text`; fails the test on error.
inline std::unique_ptr<Handler> Parsed(const std::string& as_path, const std::string& text) {
  auto h = DetectFormat(as_path, text);
  EXPECT_TRUE(h.ok()) << as_path << ": " << h.error().Message();
  if (!h.ok()) return nullptr;
  auto st = (*h)->Parse(text);
  EXPECT_TRUE(st.ok()) << as_path << ": " << st.error().Message();
  return std::move(*h);
}

inline std::string Marshalled(Handler& h) {
  auto out = h.Marshal();
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : std::string();
}

// text with the first occurrence of `from` (at or after `after`) replaced.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to, size_t after = 0) {
  size_t at = text.find(from, after);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

inline std::string Inserted(std::string text, const std::string& before, const std::string& piece) {
  size_t at = text.find(before);
  EXPECT_NE(at, std::string::npos) << before;
  if (at != std::string::npos) text.insert(at, piece);
  return text;
}

inline std::string Digest(char c) { return std::string(64, c); }
inline std::string Sha(char c) { return "sha256:" + Digest(c); }
// A package's files known only by their hashes, one for each digit.
inline std::vector<PyFile> Hashes(std::initializer_list<char> digits) {
  std::vector<PyFile> out;
  for (char d : digits) out.push_back(PyFile{"", Sha(d), "", 0, ""});
  return out;
}

// Where the lockfiles' files are served from: a public index and the registry.
inline const std::string kFiles = "https://files.example/";
inline const std::string kRegistry = "https://zolvane.example/";

}  // namespace zolva::pylockfile::testing
