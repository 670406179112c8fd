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

// One slot for each libarchive function used, null until bound. A new function needs a slot here,
// a bind() line in lib() and a forwarder below. The signatures must match those in libarchive's
// headers, because the cast in bind() hides a mismatch from the compiler.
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
  // __LA_MODE_T is the mode type of libarchive's own headers; using it keeps this pointer in step
  // with their declaration.
  __LA_MODE_T (*entry_filetype)(archive_entry*) = nullptr;
  la_int64_t (*entry_size)(archive_entry*) = nullptr;
  int (*entry_size_is_set)(archive_entry*) = nullptr;
  // The zip reader of library verification.
  int (*support_zip_seekable)(archive*) = nullptr;
  // Opened by descriptor: the files helpers open the path itself.
  int (*open_fd)(archive*, int, size_t) = nullptr;
  __LA_MODE_T (*entry_mode)(archive_entry*) = nullptr;
  int (*error_number)(archive*) = nullptr;
  // Gzip-compressed tar archives and npm tarballs.
  int (*support_gzip)(archive*) = nullptr;
  // The module zips of `libraries go upload`.
  archive* (*write_new)() = nullptr;
  int (*write_free)(archive*) = nullptr;
  int (*write_format_zip)(archive*) = nullptr;
  int (*write_options)(archive*, const char*) = nullptr;
  int (*write_open_fd)(archive*, int) = nullptr;
  int (*write_header)(archive*, archive_entry*) = nullptr;
  la_ssize_t (*write_data)(archive*, const void*, size_t) = nullptr;
  int (*write_close)(archive*) = nullptr;
  archive_entry* (*entry_new)() = nullptr;
  void (*entry_free)(archive_entry*) = nullptr;
  void (*entry_set_pathname_utf8)(archive_entry*, const char*) = nullptr;
  void (*entry_set_filetype)(archive_entry*, unsigned int) = nullptr;
  void (*entry_set_perm)(archive_entry*, __LA_MODE_T) = nullptr;
  void (*entry_set_size)(archive_entry*, la_int64_t) = nullptr;
  void (*entry_set_mtime)(archive_entry*, time_t, long) = nullptr;
};

// F is deduced from the slot, so the untyped address takes on the slot's signature. A symbol the
// library lacks leaves its slot null, and the other slots are unaffected.
template <class F>
void bind(void* lib, F*& slot, const char* name) {
  slot = reinterpret_cast<F*>(dlsym(lib, name));
}

// The static is initialised once, even when several threads arrive together, and the later ones
// wait for it. A failed load is kept as well: the table stays empty for the life of the process
// and no second attempt is made.
const Archive& lib() {
  static const Archive loaded = [] {
    Archive a;
    // RTLD_NOW resolves the library's functions here, so one that cannot be resolved fails the
    // load and not some later call. RTLD_LOCAL keeps its symbols out of the global scope, where
    // they would share names with the forwarders below. The handle is never closed, since the
    // bound pointers need the library to stay mapped.
    void* h = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (!h) return a;
    // Looking the name up through the handle finds libarchive's function. A search of the whole
    // program could find the forwarder of the same name, which would then call itself.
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
    bind(h, a.open_fd, "archive_read_open_fd");
    bind(h, a.entry_mode, "archive_entry_mode");
    // The slot's name differs from the symbol: archive_errno() below is what reads it.
    bind(h, a.error_number, "archive_errno");
    bind(h, a.support_gzip, "archive_read_support_filter_gzip");
    bind(h, a.write_new, "archive_write_new");
    bind(h, a.write_free, "archive_write_free");
    bind(h, a.write_format_zip, "archive_write_set_format_zip");
    bind(h, a.write_options, "archive_write_set_options");
    bind(h, a.write_open_fd, "archive_write_open_fd");
    bind(h, a.write_header, "archive_write_header");
    bind(h, a.write_data, "archive_write_data");
    bind(h, a.write_close, "archive_write_close");
    bind(h, a.entry_new, "archive_entry_new");
    bind(h, a.entry_free, "archive_entry_free");
    bind(h, a.entry_set_pathname_utf8, "archive_entry_set_pathname_utf8");
    bind(h, a.entry_set_filetype, "archive_entry_set_filetype");
    bind(h, a.entry_set_perm, "archive_entry_set_perm");
    bind(h, a.entry_set_size, "archive_entry_set_size");
    bind(h, a.entry_set_mtime, "archive_entry_set_mtime");
    return a;
  }();
  return loaded;
}

}  // namespace

extern "C" {

// Returns null without the library. Callers may pass that null on to the other archive_read
// functions here, which then report failure without using it.
archive* archive_read_new() { return lib().read_new ? lib().read_new() : nullptr; }
int archive_read_free(archive* a) { return lib().read_free ? lib().read_free(a) : ARCHIVE_FATAL; }
int archive_read_support_format_tar(archive* a) { return lib().support_tar ? lib().support_tar(a) : ARCHIVE_FATAL; }
int archive_read_support_format_gnutar(archive* a) {
  return lib().support_gnutar ? lib().support_gnutar(a) : ARCHIVE_FATAL;
}
int archive_read_open(archive* a, void* data, archive_open_callback* open, archive_read_callback* read,
                      archive_close_callback* close) {
  // For a tarReader this is where a missing library shows: Open() gets ARCHIVE_FATAL and asks
  // archive_error_string() for the reason.
  return lib().read_open ? lib().read_open(a, data, open, read, close) : ARCHIVE_FATAL;
}
int archive_read_next_header(archive* a, archive_entry** e) {
  // On this failure `*e` is left as it was, so callers have to test the code before using the
  // entry.
  return lib().next_header ? lib().next_header(a, e) : ARCHIVE_FATAL;
}
la_ssize_t archive_read_data(archive* a, void* buf, size_t n) {
  // ARCHIVE_FATAL is negative, so a caller that tests for a count below 0 sees the failure, and it
  // cannot be taken for the 0 that ends an entry's data.
  return lib().read_data ? lib().read_data(a, buf, n) : ARCHIVE_FATAL;
}
int archive_read_data_skip(archive* a) { return lib().data_skip ? lib().data_skip(a) : ARCHIVE_FATAL; }
const char* archive_error_string(archive* a) {
  // Needs no handle, so the message is available even when archive_read_new() gave null. The text
  // is a literal and must not be freed.
  return lib().error_string ? lib().error_string(a) : "libarchive.so.13 could not be loaded";
}
// The entry getters call their slot without a test and have no failure value to return. They may
// be called only with an entry that libarchive handed out, which implies that it was loaded.
const char* archive_entry_pathname(archive_entry* e) { return lib().entry_pathname(e); }
const char* archive_entry_hardlink(archive_entry* e) { return lib().entry_hardlink(e); }
__LA_MODE_T archive_entry_filetype(archive_entry* e) { return lib().entry_filetype(e); }
la_int64_t archive_entry_size(archive_entry* e) { return lib().entry_size(e); }
int archive_entry_size_is_set(archive_entry* e) { return lib().entry_size_is_set(e); }
int archive_read_support_format_zip_seekable(archive* a) {
  return lib().support_zip_seekable ? lib().support_zip_seekable(a) : ARCHIVE_FATAL;
}
int archive_read_open_fd(archive* a, int fd, size_t block) {
  return lib().open_fd ? lib().open_fd(a, fd, block) : ARCHIVE_FATAL;
}
__LA_MODE_T archive_entry_mode(archive_entry* e) { return lib().entry_mode(e); }
int archive_read_support_filter_gzip(archive* a) { return lib().support_gzip ? lib().support_gzip(a) : ARCHIVE_FATAL; }
// Without the library this gives 0, which names no error; the failure has to be taken from the
// return code of the call before it.
int archive_errno(archive* a) { return lib().error_number ? lib().error_number(a) : 0; }

// The writing side follows the same pattern: a null handle here, then ARCHIVE_FATAL from each call
// made with it.
archive* archive_write_new() { return lib().write_new ? lib().write_new() : nullptr; }
int archive_write_free(archive* a) { return lib().write_free ? lib().write_free(a) : ARCHIVE_FATAL; }
int archive_write_set_format_zip(archive* a) {
  return lib().write_format_zip ? lib().write_format_zip(a) : ARCHIVE_FATAL;
}
int archive_write_set_options(archive* a, const char* o) {
  return lib().write_options ? lib().write_options(a, o) : ARCHIVE_FATAL;
}
int archive_write_open_fd(archive* a, int fd) { return lib().write_open_fd ? lib().write_open_fd(a, fd) : ARCHIVE_FATAL; }
int archive_write_header(archive* a, archive_entry* e) {
  return lib().write_header ? lib().write_header(a, e) : ARCHIVE_FATAL;
}
// As with reading, the failure value is negative and cannot pass for a number of bytes written.
la_ssize_t archive_write_data(archive* a, const void* b, size_t n) {
  return lib().write_data ? lib().write_data(a, b, n) : ARCHIVE_FATAL;
}
int archive_write_close(archive* a) { return lib().write_close ? lib().write_close(a) : ARCHIVE_FATAL; }
// archive_write_new gives nothing without libarchive, so these only ever
// run with it loaded.
archive_entry* archive_entry_new() { return lib().entry_new ? lib().entry_new() : nullptr; }
// Returns nothing, so without the library it does nothing; cleanup code may pass it the null that
// archive_entry_new() gave.
void archive_entry_free(archive_entry* e) {
  if (lib().entry_free) lib().entry_free(e);
}
// The setters have no way to report failure and do not test their slot, so callers must check the
// result of archive_entry_new() before the first one.
void archive_entry_set_pathname_utf8(archive_entry* e, const char* p) { lib().entry_set_pathname_utf8(e, p); }
void archive_entry_set_filetype(archive_entry* e, unsigned int t) { lib().entry_set_filetype(e, t); }
void archive_entry_set_perm(archive_entry* e, __LA_MODE_T m) { lib().entry_set_perm(e, m); }
void archive_entry_set_size(archive_entry* e, la_int64_t s) { lib().entry_set_size(e, s); }
void archive_entry_set_mtime(archive_entry* e, time_t t, long ns) { lib().entry_set_mtime(e, t, ns); }

}  // extern "C"
