#include "frame/tempdirs.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "frame/exithook.h"

namespace zolva::tempdirs {

namespace {

struct Live {
  std::mutex mu;
  std::set<std::string> dirs;
  bool hooked = false;  // one exit hook serves every folder
};

// Never destroyed: the hook may run from the signal task during teardown.
Live& live() {
  static auto* l = new Live;
  return *l;
}

void removeAll() {
  std::set<std::string> taken;
  {
    Live& l = live();
    std::lock_guard<std::mutex> lock(l.mu);
    taken.swap(l.dirs);
    l.hooked = false;
  }
  for (const std::string& d : taken) {
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
}

}  // namespace

std::string SystemTempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

Result<std::string> Make(std::string_view prefix) { return MakeIn(SystemTempDir(), prefix); }

Result<std::string> MakeIn(const std::string& parent, std::string_view prefix) {
  std::string dir = parent + "/" + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return NewError(std::strerror(errno));
  Live& l = live();
  std::lock_guard<std::mutex> lock(l.mu);
  l.dirs.insert(dir);
  if (!l.hooked) {
    l.hooked = true;
    (void)exithook::Register(removeAll);
  }
  return dir;
}

void Forget(const std::string& dir) {
  Live& l = live();
  std::lock_guard<std::mutex> lock(l.mu);
  l.dirs.erase(dir);
}

}  // namespace zolva::tempdirs
