/*
 * Checks, splits and creates hierarchical ids. Valid is the strict check by length and character,
 * while Root and Ancestry work on the text alone and accept any input. Ancestry climbs with Go's
 * path rules through parentOf and cleanPath, and NewUID turns bytes from the operating system into
 * hex digits.
 */
#include "primitives/uidp/uidp.h"

#include <array>
#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <sys/random.h>
#elif !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zolva::uidp {

namespace {

constexpr size_t kRootLength = 40;
constexpr size_t kLevelLength = 16;

bool lowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Go's path.Clean for slash-separated paths.
std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view elem = p.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // ".." removes the element before it. With nothing to remove it is kept in a relative path
      // and dropped in a rooted one: "a/../../b" gives "../b", and "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

// Go's path.Dir: everything before the last "/", cleaned.
std::string parentOf(std::string_view p) {
  size_t slash = p.rfind('/');
  return cleanPath(slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1));
}

Status fillRandom(unsigned char* buf, size_t n) {
#if defined(__linux__)
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(buf + got, n - got, 0);
    // A signal may interrupt the call and a call may return fewer bytes than asked, so the loop
    // goes on until the buffer is full.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Errorf("reading random bytes: {}", std::strerror(errno));
    got += static_cast<size_t>(r);
  }
  return OkStatus();
#elif defined(_WIN32)
#error "uidp: BCryptGenRandom belongs here"
#else
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errorf("opening /dev/urandom: {}", std::strerror(errno));
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // End of file (0) counts as failure as well, or the loop would never end.
    if (r <= 0) {
      close(fd);
      return NewError("reading /dev/urandom failed");
    }
    got += static_cast<size_t>(r);
  }
  close(fd);
  return OkStatus();
#endif
}

}  // namespace

bool Valid(std::string_view id) {
  if (id.size() < kRootLength || !lowerHex(id.substr(0, kRootLength))) return false;
  std::string_view rest = id.substr(kRootLength);
  while (!rest.empty()) {
    // Each round takes one "/" and 16 digits, so a valid id has 40, 57, 74 and so on characters.
    // The size test comes first and keeps the index and substr in range.
    if (rest.size() < 1 + kLevelLength || rest[0] != '/' || !lowerHex(rest.substr(1, kLevelLength))) {
      return false;
    }
    rest.remove_prefix(1 + kLevelLength);
  }
  return true;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view Root(std::string_view id) { return id.substr(0, id.find('/')); }

std::vector<std::string> Ancestry(std::string_view id) {
  std::vector<std::string> out{std::string(id)};
  for (;;) {
    std::string parent = parentOf(out.back());
    // A relative id ends at ".", the parent of a text without a slash, and a rooted one at "/".
    // Neither is added to the list.
    if (parent == "/" || parent == ".") break;
    out.push_back(std::move(parent));
  }
  return out;
}

Result<std::string> NewUID() {
  std::array<unsigned char, kRootLength / 2> bytes{};
  ZOLVA_RETURN_IF_ERROR(fillRandom(bytes.data(), bytes.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(kRootLength);
  // Each byte gives two digits, high half first: 0xa3 becomes "a3", and 20 bytes fill the 40
  // characters.
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0xf];
  }
  return id;
}

}  // namespace zolva::uidp
