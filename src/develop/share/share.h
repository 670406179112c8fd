// An item shared from the laptop into a session (a skill, or the Claude
// instructions): the rules its key and files must meet, and its canonical
// tar, whose bytes depend only on the files' paths, modes and contents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::share {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

struct File {
  std::string Path;  // slash-separated, below the item's top
  bool Exec = false;
  std::string Content;
};

struct Item {
  sv1::SharedItem::Key Key;
  std::vector<File> Files;  // in byte order of their paths
  std::string Tar;
  std::string Digest;  // "sha256:" and the hex digest of Tar
  int64_t Size = 0;
};

inline constexpr int64_t kMaxSkillBytes = 4194304;
inline constexpr size_t kMaxInstructionFiles = 100;
inline constexpr char kSkillNamePattern[] = "^[a-z0-9][a-z0-9._-]{0,63}$";

const Error& ErrInvalidItem();   // "share: invalid item"
const Error& ErrItemTooLarge();  // "share: item too large"

Status CheckKey(const sv1::SharedItem::Key& key);
Status checkPath(const std::string& path);
Status CheckInstructionPath(const std::string& path);
Result<Item> Build(const sv1::SharedItem::Key& key, std::vector<File> files);
Result<std::string> canonicalTar(const std::vector<File>& files);

// Where a skill lives below a home folder.
std::vector<std::string> SkillRoots(const std::string& name);
std::vector<std::string> Roots(const Item& item);

}  // namespace zolva::share
