// An access ACL set on a file or folder as setfacl sets it, written as the
// kernel stores it (the system.posix_acl_access attribute), for tests on
// machines without the acl tools.
#pragma once

#include <sys/xattr.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zolva::testing {

// A named entry: a user (tag 0x02) or a group (0x08), its permission bits.
struct AclNamed {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};
inline constexpr uint16_t kAclUser = 0x02, kAclGroup = 0x08;

// The owner rwx, the owning group `groupPerm`, the `named` entries, the
// `mask`, others r-x; whether the system took it.
inline bool SetAccessAcl(const std::string& path, uint16_t groupPerm, const std::vector<AclNamed>& named,
                         uint16_t mask) {
  std::string bytes;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  };
  constexpr uint32_t kNoId = 0xffffffff;
  put(2, 4);  // the format's version
  entry(0x01, 7, kNoId);
  for (const AclNamed& n : named)
    if (n.tag == kAclUser) entry(n.tag, n.perm, n.id);
  entry(0x04, groupPerm, kNoId);
  for (const AclNamed& n : named)
    if (n.tag == kAclGroup) entry(n.tag, n.perm, n.id);
  entry(0x10, mask, kNoId);
  entry(0x20, 5, kNoId);
  return ::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

}  // namespace zolva::testing
