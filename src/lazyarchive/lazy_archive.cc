// libarchive, loaded on first use. The zolva executable links this in place
// of libarchive (cmake/deps.cmake): libarchive and the compression, XML and
// ICU libraries behind it were a dozen more objects to load at every start,
// and only the commands that unpack a layer read a tar stream. Each function
// loads libarchive once and forwards to it; a libarchive that cannot be
// loaded makes every call fail the way libarchive reports failures.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

namespace {

struct Archive {
  archive* (*read_new)() = nullptr;
  int (*read_free)(archive*) = nullptr;
  int (*support_tar)(archive*) = nullptr;
  int (*support_gnutar)(archive*) = nullptr;
  int (*read_open)(archive*, void*, archive_open_callback*, archive_read_callback*, archive_close_callback*) = nullptr;
  int (*next_header)(archive*, archive_entry**) = nullptr;
  la_ssize_t (*read_data)(archive*, void*, size_t) = nullptr;
  int (*data_skip)(archive*) = nullptr;
  const char* (*error_string)(archive*) = nullptr;
  const char* (*entry_pathname)(archive_entry*) = nullptr;
  const char* (*entry_hardlink)(archive_entry*) = nullptr;
  __LA_MODE_T (*entry_filetype)(archive_entry*) = nullptr;
  la_int64_t (*entry_size)(archive_entry*) = nullptr;
  int (*entry_size_is_set)(archive_entry*) = nullptr;
  // The zip reader of library verification.
  int (*support_zip_seekable)(archive*) = nullptr;
  int (*open_filename)(archive*, const char*, size_t) = nullptr;
  __LA_MODE_T (*entry_mode)(archive_entry*) = nullptr;
  int (*error_number)(archive*) = nullptr;
  // Gzip-compressed tar archives and npm tarballs.
  int (*support_gzip)(archive*) = nullptr;
};

template <class F>
void bind(void* lib, F*& slot, const char* name) {
  slot = reinterpret_cast<F*>(dlsym(lib, name));
}

const Archive& lib() {
  static const Archive loaded = [] {
    Archive a;
    void* h = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (!h) return a;
    bind(h, a.read_new, "archive_read_new");
    bind(h, a.read_free, "archive_read_free");
    bind(h, a.support_tar, "archive_read_support_format_tar");
    bind(h, a.support_gnutar, "archive_read_support_format_gnutar");
    bind(h, a.read_open, "archive_read_open");
    bind(h, a.next_header, "archive_read_next_header");
    bind(h, a.read_data, "archive_read_data");
    bind(h, a.data_skip, "archive_read_data_skip");
    bind(h, a.error_string, "archive_error_string");
    bind(h, a.entry_pathname, "archive_entry_pathname");
    bind(h, a.entry_hardlink, "archive_entry_hardlink");
    bind(h, a.entry_filetype, "archive_entry_filetype");
    bind(h, a.entry_size, "archive_entry_size");
    bind(h, a.entry_size_is_set, "archive_entry_size_is_set");
    bind(h, a.support_zip_seekable, "archive_read_support_format_zip_seekable");
    bind(h, a.open_filename, "archive_read_open_filename");
    bind(h, a.entry_mode, "archive_entry_mode");
    bind(h, a.error_number, "archive_errno");
    bind(h, a.support_gzip, "archive_read_support_filter_gzip");
    return a;
  }();
  return loaded;
}

}  // namespace

extern "C" {

archive* archive_read_new() { return lib().read_new ? lib().read_new() : nullptr; }
int archive_read_free(archive* a) { return lib().read_free ? lib().read_free(a) : ARCHIVE_FATAL; }
int archive_read_support_format_tar(archive* a) { return lib().support_tar ? lib().support_tar(a) : ARCHIVE_FATAL; }
int archive_read_support_format_gnutar(archive* a) {
  return lib().support_gnutar ? lib().support_gnutar(a) : ARCHIVE_FATAL;
}
int archive_read_open(archive* a, void* data, archive_open_callback* open, archive_read_callback* read,
                      archive_close_callback* close) {
  return lib().read_open ? lib().read_open(a, data, open, read, close) : ARCHIVE_FATAL;
}
int archive_read_next_header(archive* a, archive_entry** e) {
  return lib().next_header ? lib().next_header(a, e) : ARCHIVE_FATAL;
}
la_ssize_t archive_read_data(archive* a, void* buf, size_t n) {
  return lib().read_data ? lib().read_data(a, buf, n) : ARCHIVE_FATAL;
}
int archive_read_data_skip(archive* a) { return lib().data_skip ? lib().data_skip(a) : ARCHIVE_FATAL; }
const char* archive_error_string(archive* a) {
  return lib().error_string ? lib().error_string(a) : "libarchive.so.13 could not be loaded";
}
const char* archive_entry_pathname(archive_entry* e) { return lib().entry_pathname(e); }
const char* archive_entry_hardlink(archive_entry* e) { return lib().entry_hardlink(e); }
__LA_MODE_T archive_entry_filetype(archive_entry* e) { return lib().entry_filetype(e); }
la_int64_t archive_entry_size(archive_entry* e) { return lib().entry_size(e); }
int archive_entry_size_is_set(archive_entry* e) { return lib().entry_size_is_set(e); }
int archive_read_support_format_zip_seekable(archive* a) {
  return lib().support_zip_seekable ? lib().support_zip_seekable(a) : ARCHIVE_FATAL;
}
int archive_read_open_filename(archive* a, const char* path, size_t block) {
  return lib().open_filename ? lib().open_filename(a, path, block) : ARCHIVE_FATAL;
}
__LA_MODE_T archive_entry_mode(archive_entry* e) { return lib().entry_mode(e); }
int archive_read_support_filter_gzip(archive* a) { return lib().support_gzip ? lib().support_gzip(a) : ARCHIVE_FATAL; }
int archive_errno(archive* a) { return lib().error_number ? lib().error_number(a) : 0; }

}  // extern "C"
