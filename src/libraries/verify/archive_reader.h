// libarchive readers as owned handles, and their error text.
#pragma once

#include <archive.h>

#include <memory>
#include <string>

namespace zolva::archivereader {

struct Closer {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, Closer>;

inline ArchivePtr New() { return ArchivePtr(archive_read_new()); }

inline std::string Message(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

}  // namespace zolva::archivereader
