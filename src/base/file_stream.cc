/*
 * Output gathers in a fixed array and goes to WriteAll when the array is full, on a flush or at
 * Close. A failed write is remembered: later drains drop their bytes and report failure again,
 * until Close turns it into an error.
 */
#include "base/file_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace zolva::files {

FileStream::Buf::Buf(UniqueFd f, std::string p) : fd(std::move(f)), path(std::move(p)) {
  setp(data, data + sizeof data);
}

bool FileStream::Buf::drain() {
  // With the descriptor gone nothing can be written, so just an empty buffer counts as drained.
  if (!fd.valid()) return pbase() == pptr();
  if (!failed && !WriteAll(fd.get(), std::string_view(pbase(), static_cast<size_t>(pptr() - pbase())), path).ok())
    failed = true;
  setp(data, data + sizeof data);
  return !failed;
}

FileStream::Buf::int_type FileStream::Buf::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int FileStream::Buf::sync() { return drain() ? 0 : -1; }

// The base is built before buf_, so it starts with no buffer; rdbuf then attaches buf_ and clears
// the bad state the null buffer left.
FileStream::FileStream(UniqueFd fd, std::string path) : std::ostream(nullptr), buf_(std::move(fd), std::move(path)) {
  rdbuf(&buf_);
}

FileStream::~FileStream() { (void)Close(); }

Status FileStream::Close() {
  if (!buf_.fd.valid()) return OkStatus();
  bool ok = buf_.drain();
  if (::close(buf_.fd.release()) != 0) ok = false;
  if (!ok) {
    setstate(std::ios::failbit);
    return NewError(fmt::format("close {}: failed", buf_.path));
  }
  return OkStatus();
}

Result<std::shared_ptr<FileStream>> OpenStream(const std::string& path, int flags, mode_t mode,
                                               const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd fd, CreateConfined(path, flags, mode, confinement));
  return std::make_shared<FileStream>(std::move(fd), path);
}

}  // namespace zolva::files
