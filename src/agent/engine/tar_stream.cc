#include "agent/engine/tar_stream.h"

#include <archive_entry.h>

namespace zolva::agent::docker {

Result<std::unique_ptr<TarStream>> TarStream::Open(oci::ReaderPtr src) {
  std::unique_ptr<TarStream> t(new TarStream());
  t->src_ = std::move(src);
  t->a_ = archive_read_new();
  if (!t->a_) return NewError("reading tar: libarchive is not available");
  archive_read_support_format_tar(t->a_);
  archive_read_support_format_gnutar(t->a_);
  if (archive_read_open(t->a_, t.get(), nullptr, &TarStream::onRead, nullptr) != ARCHIVE_OK) {
    return t->archiveError("opening tar");
  }
  return t;
}

TarStream::~TarStream() {
  if (a_) archive_read_free(a_);
}

Result<std::optional<TarEntry>> TarStream::Next() {
  archive_entry* e = nullptr;
  int rc = archive_read_next_header(a_, &e);
  if (rc == ARCHIVE_EOF) return std::optional<TarEntry>();
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return archiveError("reading tar");
  TarEntry entry;
  const char* path = archive_entry_pathname(e);
  entry.path = path ? path : "";
  entry.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
  if (archive_entry_hardlink(e)) {
    entry.kind = TarEntry::Hardlink;
  } else {
    switch (archive_entry_filetype(e)) {
      case AE_IFREG: entry.kind = TarEntry::File; break;
      case AE_IFDIR: entry.kind = TarEntry::Dir; break;
      case AE_IFLNK: entry.kind = TarEntry::Symlink; break;
      default: entry.kind = TarEntry::Other; break;
    }
  }
  return std::optional<TarEntry>(std::move(entry));
}

Result<size_t> TarStream::Read(char* buf, size_t n) {
  la_ssize_t k = archive_read_data(a_, buf, n);
  if (k < 0) return archiveError("reading tar entry");
  return static_cast<size_t>(k);
}

Error TarStream::archiveError(const char* what) {
  if (srcErr_) return Wrap(srcErr_, what);
  const char* msg = archive_error_string(a_);
  return Errorf("{}: {}", what, msg ? msg : "unknown error");
}

la_ssize_t TarStream::onRead(archive*, void* self, const void** buf) {
  auto* t = static_cast<TarStream*>(self);
  auto n = t->src_->Read(t->block_, sizeof t->block_);
  if (!n.ok()) {
    t->srcErr_ = n.error();
    return -1;
  }
  *buf = t->block_;
  return static_cast<la_ssize_t>(*n);
}

}  // namespace zolva::agent::docker
