// A directory the account database reaches, as SSSD serves one with its
// default `enumerate = false`: loaded into the built program with
// LD_PRELOAD, it leaves the accounts and groups ZOLVA_FAKE_DIRECTORY_UNLISTED
// names (comma-separated) out of the listings (getpwent, getgrent), while
// every lookup by id or name still answers for them.
// ZOLVA_FAKE_DIRECTORY_GROUP ("NAME:GID:COUNT") adds a directory group of
// COUNT members (NAMEm0, NAMEm1 ...), no account of the machine, that only
// a lookup by its gid answers, as a big group of a directory is met; and
// ZOLVA_FAKE_DIRECTORY_LOOKUPS names a file that gets one byte for each
// account the program looks up by name.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const std::set<std::string>& unlisted() {
  static const std::set<std::string> names = [] {
    std::set<std::string> out;
    const char* list = std::getenv("ZOLVA_FAKE_DIRECTORY_UNLISTED");
    std::string all = list ? list : "";
    for (size_t at = 0; at <= all.size();) {
      size_t comma = all.find(',', at);
      if (comma == std::string::npos) comma = all.size();
      if (comma > at) out.insert(all.substr(at, comma - at));
      at = comma + 1;
    }
    return out;
  }();
  return names;
}

struct BigGroup {
  std::string name;
  gid_t gid = 0;
  std::vector<std::string> members;
};

const BigGroup* bigGroup() {
  static const BigGroup* group = []() -> const BigGroup* {
    const char* spec = std::getenv("ZOLVA_FAKE_DIRECTORY_GROUP");
    if (spec == nullptr) return nullptr;
    std::string s = spec;
    size_t a = s.find(':'), b = s.rfind(':');
    if (a == std::string::npos || b == a) return nullptr;
    auto* g = new BigGroup;
    g->name = s.substr(0, a);
    g->gid = static_cast<gid_t>(std::strtoul(s.substr(a + 1, b - a - 1).c_str(), nullptr, 10));
    const long count = std::strtol(s.substr(b + 1).c_str(), nullptr, 10);
    for (long i = 0; i < count; ++i) g->members.push_back(g->name + "m" + std::to_string(i));
    return g;
  }();
  return group;
}

// The group into `buf`, as the C library lays an entry out.
int fillGroup(const BigGroup& g, struct group* out, char* buf, size_t size, struct group** result) {
  size_t need = (g.members.size() + 1) * sizeof(char*) + g.name.size() + 3;
  for (const std::string& m : g.members) need += m.size() + 1;
  if (need > size) {
    *result = nullptr;
    return ERANGE;
  }
  char** list = reinterpret_cast<char**>(buf);
  char* text = buf + (g.members.size() + 1) * sizeof(char*);
  auto put = [&](const std::string& s) {
    char* at = text;
    std::memcpy(text, s.c_str(), s.size() + 1);
    text += s.size() + 1;
    return at;
  };
  out->gr_name = put(g.name);
  out->gr_passwd = put("x");
  out->gr_gid = g.gid;
  for (size_t i = 0; i < g.members.size(); ++i) list[i] = put(g.members[i]);
  list[g.members.size()] = nullptr;
  out->gr_mem = list;
  *result = out;
  return 0;
}

}  // namespace

extern "C" struct passwd* getpwent() {
  static const auto real = next<struct passwd* (*)()>("getpwent");
  struct passwd* pw;
  while ((pw = real()) != nullptr && unlisted().count(pw->pw_name)) {
  }
  return pw;
}

extern "C" struct group* getgrent() {
  static const auto real = next<struct group* (*)()>("getgrent");
  struct group* gr;
  while ((gr = real()) != nullptr && unlisted().count(gr->gr_name)) {
  }
  return gr;
}

extern "C" int getgrgid_r(gid_t gid, struct group* out, char* buf, size_t size, struct group** result) {
  static const auto real = next<int (*)(gid_t, struct group*, char*, size_t, struct group**)>("getgrgid_r");
  if (const BigGroup* g = bigGroup(); g != nullptr && g->gid == gid) return fillGroup(*g, out, buf, size, result);
  return real(gid, out, buf, size, result);
}

extern "C" int getpwnam_r(const char* name, struct passwd* out, char* buf, size_t size, struct passwd** result) {
  static const auto real = next<int (*)(const char*, struct passwd*, char*, size_t, struct passwd**)>("getpwnam_r");
  if (const char* log = std::getenv("ZOLVA_FAKE_DIRECTORY_LOOKUPS")) {
    int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
      (void)!::write(fd, ".", 1);
      ::close(fd);
    }
  }
  return real(name, out, buf, size, result);
}
