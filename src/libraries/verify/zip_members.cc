/*
 * Pulls selected regular files out of a zip through libarchive, holding their bytes in memory.
 * Read opens the archive, has CutInsideItsEndRecord look at its tail through the same descriptor,
 * and only then lets libarchive parse it. The caller's callback sets a byte limit for each member.
 * Damage met after the first header doesn't fail the call: the members gathered so far are
 * returned.
 */
#include "libraries/verify/zip_members.h"

#include "base/files.h"

#include "libraries/verify/archive_reader.h"

#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace zolva::zipmembers {

bool CutInsideItsEndRecord(int fd) {
  constexpr size_t kRecord = 22, kLongestComment = 65535;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kRecord)) return false;
  const size_t size = static_cast<size_t>(st.st_size);
  // The record is 22 bytes and its comment at most 65535, so the last 65557 bytes are enough to
  // hold it; a smaller file is read whole.
  const size_t tailSize = std::min(size, kRecord + kLongestComment);
  std::string tail(tailSize, '\0');
  size_t got = 0;
  while (got < tailSize) {
    // pread leaves the descriptor's offset alone, so libarchive still starts at the beginning
    // afterwards.
    const ssize_t n = ::pread(fd, tail.data() + got, tailSize - got, static_cast<off_t>(size - tailSize + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  // Starting the backward search 22 bytes before the end makes sure a whole record fits, which
  // keeps the two length bytes read below inside the buffer.
  const size_t record = tail.rfind("PK\x05\x06", tailSize - kRecord);
  if (record == std::string::npos) return false;
  // The comment length is little-endian: bytes 05 01 give 5 + 256 = 261. Without the unsigned
  // casts, a byte above 7F would be sign-extended.
  const size_t comment = static_cast<unsigned char>(tail[record + 20]) |
                         static_cast<size_t>(static_cast<unsigned char>(tail[record + 21])) << 8;
  const size_t after = record + kRecord + comment;
  return after < tailSize && tail.find("PK\x01\x02", after) != std::string::npos;
}

Result<std::vector<Member>> Read(const std::string& path, const std::function<int64_t(std::string_view)>& want) {
  archivereader::ArchivePtr a = archivereader::New();
  if (!a) return NewError("libarchive could not be loaded");
  archive_read_support_format_zip_seekable(a.get());
  Result<files::UniqueFd> fd = files::OpenRegular(path, files::Confinement::OfNamed(path));
  if (!fd.ok()) return Errorf("not a valid zip file: {}", fd.error().Message());
  if (CutInsideItsEndRecord(fd->get())) return NewError(kCutOff);
  if (archive_read_open_fd(a.get(), fd->get(), 64 * 1024) != ARCHIVE_OK) {
    return Errorf("not a valid zip file: {}", archivereader::Message(a.get()));
  }
  std::vector<Member> out;
  archive_entry* e = nullptr;
  std::vector<char> buf(64 * 1024);
  for (bool first = true;; first = false) {
    const int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      if (first) return Errorf("not a valid zip file: {}", archivereader::Message(a.get()));
      break;  // what was read before a damaged entry stands
    }
    if (archive_entry_filetype(e) != AE_IFREG) continue;
    const char* raw = archive_entry_pathname(e);
    const std::string name = raw ? raw : "";
    const int64_t limit = want(name);
    if (limit <= 0) continue;
    Member m;
    m.name = name;
    while (true) {
      // Asks for one byte past the limit, to tell a full member from one that is too long. With a
      // limit of 10, a member of 25 bytes yields 11, is marked over and cut back to 10; one of
      // exactly 10 is not marked.
      const int64_t room = limit + 1 - static_cast<int64_t>(m.data.size());
      if (room <= 0) break;
      la_ssize_t n = archive_read_data(a.get(), buf.data(), static_cast<size_t>(std::min<int64_t>(room, buf.size())));
      if (n < 0) {
        m.error = NewError(archivereader::Message(a.get()));
        break;
      }
      if (n == 0) break;
      m.data.append(buf.data(), static_cast<size_t>(n));
    }
    if (static_cast<int64_t>(m.data.size()) > limit) {
      m.over = true;
      m.data.resize(static_cast<size_t>(limit));
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace zolva::zipmembers
