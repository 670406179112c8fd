/*
 * Feeds tar bytes from a caller's pull function to libarchive and copies entries from there into
 * one folder. Stream owns the libarchive handle and the block buffer behind it. That handle must
 * already stand on an entry when it is passed to Writer::WriteFile, which reads the content from
 * it. Writer counts an entry first, then makes its parents, then creates it through its
 * ConfinedDir. It does not clean names itself, so it expects a relative path such as SafeRelative
 * returns.
 */
#include "libraries/verify/tar_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"

namespace zolva::tarentries {

std::optional<std::string> SafeRelative(std::string_view name) {
  std::string rel = gopath::Clean(name);
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  // Cleaning has already folded inner ".." parts, so one that still climbs stands at the front:
  // "a/../../b" becomes "../b" and is refused, while "a/../b" becomes "b" and passes.
  if (rel.empty() || rel == "." || rel == ".." || gotext::HasPrefix(rel, "../")) return std::nullopt;
  return rel;
}

bool isWithinDirectory(const std::string& path, const std::string& dir) { return files::RelativeBelow(dir, path).ok(); }

std::string relPath(const std::string& base, const std::string& target) {
  auto rel = files::RelativeBelow(base, target);
  if (rel.ok()) return *rel;
  const size_t slash = target.find_last_of('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

// 0711 becomes 0755 and 0600 becomes 0644; a set-id bit lies outside the tested bits, so 04644
// gives plain 0644.
mode_t MaskedFileMode(mode_t stored) { return (stored & 0111) != 0 ? 0755 : 0644; }

zolva::Result<std::unique_ptr<Stream>> Stream::Open(Pull pull, size_t block) {
  std::unique_ptr<Stream> s(new Stream());
  s->pull_ = std::move(pull);
  s->buf_.resize(block);
  s->a_ = archivereader::New();
  if (!s->a_) return NewError("libarchive could not be loaded");
  archive_read_support_format_tar(s->a_.get());
  // libarchive keeps the raw Stream pointer and may call onRead during this call, so the pull
  // function and the buffer have to be in place before it.
  if (archive_read_open(s->a_.get(), s.get(), nullptr, &Stream::onRead, nullptr) != ARCHIVE_OK) {
    return s->Failure("failed to read tar stream");
  }
  return s;
}

la_ssize_t Stream::onRead(archive*, void* self, const void** out) {
  auto* s = static_cast<Stream*>(self);
  zolva::Result<size_t> got = s->pull_(s->buf_.data(), s->buf_.size());
  if (!got.ok()) {
    // libarchive learns no more than the -1, so the cause is stored here for Failure to wrap.
    s->sourceErr_ = got.error();
    return -1;
  }
  *out = s->buf_.data();
  return static_cast<la_ssize_t>(*got);
}

Error Stream::Failure(std::string_view what) const {
  if (sourceErr_) return Wrap(sourceErr_, what);
  return Errorf("{}: {}", what, archivereader::Message(a_.get()));
}

zolva::Result<Writer> Writer::Open(const std::string& root, Limits limits) {
  ZOLVA_ASSIGN_OR_RETURN(files::ConfinedDir dir, files::ConfinedDir::Open(root));
  return Writer(std::move(dir), std::move(limits));
}

Status Writer::count() {
  // With a cap of 2 the third call fails. MakeDir counts before it looks in made_, so a folder
  // repeated in the stream uses up the cap too.
  if (limits_.maxEntries > 0 && ++entries_ > limits_.maxEntries) {
    return Error(std::make_shared<LimitError>(fmt::format("too many entries: more than {}", limits_.maxEntries)));
  }
  return OkStatus();
}

Status Writer::makeParents(const std::string& rel) {
  const size_t slash = rel.find_last_of('/');
  if (slash == std::string::npos) return OkStatus();
  const std::string parent = rel.substr(0, slash);
  if (made_.count(parent)) return OkStatus();
  ZOLVA_RETURN_IF_ERROR(dir_.MkdirAll(parent, 0755));
  // Records the parent and its ancestors, longest first: "a/b/c", "a/b", "a". A recorded folder
  // has its ancestors recorded as well, so the walk can stop at the first one already known.
  for (size_t at = parent.size(); at != std::string::npos; at = at == 0 ? std::string::npos : parent.rfind('/', at - 1)) {
    if (!made_.insert(parent.substr(0, at)).second) break;
  }
  return OkStatus();
}

Status Writer::MakeDir(const std::string& rel) {
  ZOLVA_RETURN_IF_ERROR(count());
  if (made_.count(rel)) return OkStatus();
  ZOLVA_RETURN_IF_ERROR(makeParents(rel));
  ZOLVA_RETURN_IF_ERROR(dir_.MkdirAll(rel, 0755));
  made_.insert(rel);
  return OkStatus();
}

Status Writer::WriteFile(archive* a, const std::string& rel, mode_t stored_mode, int64_t size_hint) {
  ZOLVA_RETURN_IF_ERROR(count());
  ZOLVA_RETURN_IF_ERROR(makeParents(rel));
  const mode_t mode = MaskedFileMode(stored_mode);
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd file, dir_.CreateFile(rel, O_WRONLY | O_TRUNC, mode));
  const int fd = file.get();
  // A file that was there already keeps its old mode through O_TRUNC.
  ZOLVA_RETURN_IF_ERROR(files::SetModeOfOpen(file, mode, rel));
  // archive_read_data fills the holes of sparse entries itself.
  if (buf_.empty()) buf_.resize(1 << 20);
  std::string& buf = buf_;
  int64_t written = 0;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) return Errorf("read {}: {}", rel, archivereader::Message(a));
    // Charged before the write, so the block that breaks the allowance never reaches the disk;
    // earlier blocks of the entry stay in the file.
    if (limits_.charge && !limits_.charge(n)) {
      return Error(std::make_shared<LimitError>(fmt::format("write {}: the input expands to more bytes than allowed", rel)));
    }
    const char* p = buf.data();
    for (size_t left = static_cast<size_t>(n); left > 0;) {
      const ssize_t w = ::write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Errorf("write {}: {}", rel, std::strerror(errno));
      p += w;
      left -= static_cast<size_t>(w);
    }
    written += n;
  }
  // A sparse entry may end in a hole.
  if (size_hint > written) ZOLVA_RETURN_IF_ERROR(files::TruncateOpen(fd, size_hint, rel));
  return OkStatus();
}

}  // namespace zolva::tarentries
