/*
 * Streams tar entries to a sink while counting what the current one still owes. WriteHeader sets
 * the owed data and padding, Write pays off the data, and the next WriteHeader or Close settles
 * the padding through pad, which fails while data is missing. CopyExactly feeds Write from a file.
 * Close comes once, after the last entry's data.
 */
#include "develop/tree/tar_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zolva::tree {

namespace {
constexpr int64_t kBlock = 512;
// Serves both the padding, at most 511 bytes, and the two closing blocks of 512.
constexpr char kZeros[1024] = {};
}  // namespace

Status TarWriter::pad() {
  if (left_ > 0) return NewError("archive/tar: missed writing the entry's data");
  std::string_view zeros(kZeros, sizeof kZeros);
  if (padding_ > 0) ZOLVA_RETURN_IF_ERROR(sink_(zeros.substr(0, static_cast<size_t>(padding_))));
  padding_ = 0;
  return OkStatus();
}

Status TarWriter::WriteHeader(const Header& h) {
  ZOLVA_RETURN_IF_ERROR(pad());
  std::string blocks;
  ZOLVA_RETURN_IF_ERROR(skills::ustar::AppendHeader(blocks, h));
  ZOLVA_RETURN_IF_ERROR(sink_(blocks));
  left_ = h.size;
  // A size of 1000 leaves 488 bytes in the last block and owes 24. The outer remainder turns 512
  // into 0 when the size fills its blocks, as 1024 does.
  padding_ = (kBlock - h.size % kBlock) % kBlock;
  return OkStatus();
}

Status TarWriter::Write(std::string_view data) {
  if (static_cast<int64_t>(data.size()) > left_) return NewError("archive/tar: write too long");
  left_ -= static_cast<int64_t>(data.size());
  return sink_(data);
}

Status TarWriter::Close() {
  ZOLVA_RETURN_IF_ERROR(pad());
  return sink_(std::string_view(kZeros, sizeof kZeros));
}

Result<Header> HeaderOf(const std::string& name, const struct stat& info, const std::string& linkTarget) {
  Header h;
  h.name = name;
  // Keeps the setuid, setgid and sticky bits beside the permissions.
  h.mode = info.st_mode & 07777;
  h.mtime = info.st_mtim.tv_sec;
  if (S_ISDIR(info.st_mode)) {
    h.type = skills::ustar::kTypeDirectory;
    if (h.name.empty() || h.name.back() != '/') h.name += '/';
  } else if (S_ISLNK(info.st_mode)) {
    h.type = skills::ustar::kTypeSymlink;
    h.linkname = linkTarget;
  } else if (S_ISREG(info.st_mode)) {
    h.size = info.st_size;
  } else {
    return Errorf("archive/tar: unknown file mode {:o}", static_cast<unsigned>(info.st_mode));
  }
  return h;
}

Status CopyExactly(TarWriter& w, const File& f, int64_t n, int64_t* copied) {
  char buf[1 << 16];
  *copied = 0;
  while (*copied < n) {
    size_t want = static_cast<size_t>(std::min<int64_t>(sizeof(buf), n - *copied));
    ssize_t got = ::read(f.fd(), buf, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error(std::make_shared<PathError>("read", "", errno));
    }
    // With n at 1000 and a file of 600 bytes, *copied is 600 and the entry still expects 400, so a
    // caller that goes on must write those before the next header or Close.
    if (got == 0) return NewError("EOF");
    ZOLVA_RETURN_IF_ERROR(w.Write(std::string_view(buf, static_cast<size_t>(got))));
    *copied += got;
  }
  return OkStatus();
}

}  // namespace zolva::tree
