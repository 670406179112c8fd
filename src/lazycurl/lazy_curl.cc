// libcurl, loaded on first use. The zolva executable links this in place of
// libcurl (cmake/deps.cmake): libcurl and the ~28 libraries it needs were
// most of what the dynamic loader did at every start, and most commands
// never make an HTTP request. Each function below loads libcurl once and
// forwards to it; a libcurl that cannot be loaded makes every call fail the
// way libcurl reports failures (no handle, an error code).
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

// Puts functions with libcurl's own names in front of a table of pointers into the real library,
// so code built against the curl headers calls them unchanged. The first call to any of them goes
// through curl(), which opens the library and fills the table; each later call tests its slot and
// jumps through it. The variadic calls cannot pass their "..." on, so they take out the one
// argument by its type and hand it over again. The table is the only shared state and is not
// written after it is built, so threads read it without a lock.
struct Curl {
  // Never passed to dlclose: the slots below point into this library and must stay valid until the
  // process ends.
  void* lib = nullptr;
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  // The streaming transport of the registry client (src/oci).
  CURLcode (*easy_pause)(CURL*, int) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  CURLSH* (*share_init)() = nullptr;
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...) = nullptr;
  CURLSHcode (*share_cleanup)(CURLSH*) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...) = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
  const char* (*multi_strerror)(CURLMcode) = nullptr;
  // The run's multi handle (src/lazycurl/driver.cc).
  CURLMcode (*multi_wakeup)(CURLM*) = nullptr;
};

// F is deduced from the slot, so the cast follows the slot's signature, but nothing checks that
// `name` is the matching function. A symbol the library lacks leaves its slot null, and only that
// call fails.
template <class F>
void bind(void* lib, F*& slot, const char* name) {
  slot = reinterpret_cast<F*>(dlsym(lib, name));
}

// The local static is built once even when threads race to the first call. A failed load is kept
// as well: later calls see the same empty table and do not try again.
const Curl& curl() {
  static const Curl loaded = [] {
    Curl c;
    // RTLD_NOW makes an unresolved function fail here, where it is handled, and not in the middle
    // of a transfer. RTLD_LOCAL keeps the library's symbols from serving other objects' lookups.
    c.lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    // Must come before the binds: with glibc a null handle means RTLD_DEFAULT, so dlsym would
    // search the program itself and could find the wrappers below, which would then call
    // themselves.
    if (!c.lib) return c;
    bind(c.lib, c.global_init, "curl_global_init");
    bind(c.lib, c.easy_init, "curl_easy_init");
    bind(c.lib, c.easy_setopt, "curl_easy_setopt");
    bind(c.lib, c.easy_perform, "curl_easy_perform");
    bind(c.lib, c.easy_getinfo, "curl_easy_getinfo");
    bind(c.lib, c.easy_cleanup, "curl_easy_cleanup");
    bind(c.lib, c.easy_strerror, "curl_easy_strerror");
    bind(c.lib, c.slist_append, "curl_slist_append");
    bind(c.lib, c.slist_free_all, "curl_slist_free_all");
    bind(c.lib, c.easy_pause, "curl_easy_pause");
    bind(c.lib, c.easy_reset, "curl_easy_reset");
    bind(c.lib, c.share_init, "curl_share_init");
    bind(c.lib, c.share_setopt, "curl_share_setopt");
    bind(c.lib, c.share_cleanup, "curl_share_cleanup");
    bind(c.lib, c.multi_init, "curl_multi_init");
    bind(c.lib, c.multi_setopt, "curl_multi_setopt");
    bind(c.lib, c.multi_add_handle, "curl_multi_add_handle");
    bind(c.lib, c.multi_remove_handle, "curl_multi_remove_handle");
    bind(c.lib, c.multi_perform, "curl_multi_perform");
    bind(c.lib, c.multi_poll, "curl_multi_poll");
    bind(c.lib, c.multi_info_read, "curl_multi_info_read");
    bind(c.lib, c.multi_cleanup, "curl_multi_cleanup");
    bind(c.lib, c.multi_strerror, "curl_multi_strerror");
    bind(c.lib, c.multi_wakeup, "curl_multi_wakeup");
    return c;
  }();
  return loaded;
}

}  // namespace

// The option number tells the argument's type, as libcurl reads it (easy
// and multi options number them alike).
template <class Code, class Handle, class Option>
Code forwardOption(Code (*setopt)(Handle*, Option, ...), Handle* handle, Option option, va_list& ap) {
  // The bounds rise by type, so the order of the tests matters: CURLOPT_NOPROGRESS (43) is read as
  // a long, CURLOPT_URL (10002) as a pointer, CURLOPT_XFERINFOFUNCTION (20219) as a function
  // pointer. Callers must pass a real long (1L, not 1), since va_arg reads that type.
  if (option < CURLOPTTYPE_OBJECTPOINT) return setopt(handle, option, va_arg(ap, long));
  if (option < CURLOPTTYPE_FUNCTIONPOINT) return setopt(handle, option, va_arg(ap, void*));
  if (option < CURLOPTTYPE_OFF_T) return setopt(handle, option, va_arg(ap, void (*)()));
  if (option < CURLOPTTYPE_BLOB) return setopt(handle, option, va_arg(ap, curl_off_t));
  return setopt(handle, option, va_arg(ap, void*));
}

extern "C" {

CURLcode curl_global_init(long flags) {
  return curl().global_init ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() { return curl().easy_init ? curl().easy_init() : nullptr; }

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  // Tested before va_start, so this early return leaves no va_list open.
  if (!curl().easy_setopt) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc = forwardOption(curl().easy_setopt, handle, option, ap);
  va_end(ap);
  return rc;
}

CURLcode curl_easy_perform(CURL* handle) {
  return curl().easy_perform ? curl().easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every kind of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!curl().easy_getinfo) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  // The pointer's target differs (a long for a status, a char* for a URL), but libcurl works that
  // out from `info`, so the address passes through as it is.
  CURLcode rc = curl().easy_getinfo(handle, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

void curl_easy_cleanup(CURL* handle) {
  if (curl().easy_cleanup) curl().easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  // The fallback ignores `code`. FailureWords drops the error buffer for CURLE_FAILED_INIT and
  // asks here, so a failed load is reported in these words.
  return curl().easy_strerror ? curl().easy_strerror(code) : "libcurl.so.4 could not be loaded";
}

// Null leaves the old list with the caller, who must keep its pointer to free it.
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl().slist_append ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (curl().slist_free_all) curl().slist_free_all(list);
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
  return curl().easy_pause ? curl().easy_pause(handle, bitmask) : CURLE_FAILED_INIT;
}

void curl_easy_reset(CURL* handle) {
  if (curl().easy_reset) curl().easy_reset(handle);
}

CURLSH* curl_share_init() { return curl().share_init ? curl().share_init() : nullptr; }

// CURLSHOPT_SHARE and UNSHARE take a long, the lock functions a function
// pointer, USERDATA a pointer.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  if (!curl().share_setopt) return CURLSHE_NOT_BUILT_IN;
  va_list ap;
  va_start(ap, option);
  CURLSHcode rc;
  // Share options are numbered 1, 2, 3 and so on with no type in the number, so forwardOption
  // would read every one as a long; they are told apart by name.
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE) {
    rc = curl().share_setopt(share, option, va_arg(ap, long));
  } else if (option == CURLSHOPT_LOCKFUNC || option == CURLSHOPT_UNLOCKFUNC) {
    rc = curl().share_setopt(share, option, va_arg(ap, void (*)()));
  } else {
    rc = curl().share_setopt(share, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  return curl().share_cleanup ? curl().share_cleanup(share) : CURLSHE_NOT_BUILT_IN;
}

CURLM* curl_multi_init() { return curl().multi_init ? curl().multi_init() : nullptr; }

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  if (!curl().multi_setopt) return CURLM_INTERNAL_ERROR;
  va_list ap;
  va_start(ap, option);
  CURLMcode rc = forwardOption(curl().multi_setopt, multi, option, ap);
  va_end(ap);
  return rc;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  return curl().multi_add_handle ? curl().multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  return curl().multi_remove_handle ? curl().multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

// When the slot is null, `running` is not written, so its value counts only after CURLM_OK.
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return curl().multi_perform ? curl().multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

// A failure returns at once without waiting `timeoutMs`; a loop that ignores the code would spin.
CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int nextra, int timeoutMs, int* ret) {
  return curl().multi_poll ? curl().multi_poll(multi, extra, nextra, timeoutMs, ret) : CURLM_INTERNAL_ERROR;
}

// Null also means that no message is left, so a draining loop simply ends; `left` is then
// untouched if the slot is null.
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return curl().multi_info_read ? curl().multi_info_read(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  return curl().multi_cleanup ? curl().multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

const char* curl_multi_strerror(CURLMcode code) {
  return curl().multi_strerror ? curl().multi_strerror(code) : "libcurl.so.4 could not be loaded";
}

// libcurl lets another thread call this while curl_multi_poll waits on the same handle, to end
// that wait early.
CURLMcode curl_multi_wakeup(CURLM* multi) {
  return curl().multi_wakeup ? curl().multi_wakeup(multi) : CURLM_INTERNAL_ERROR;
}

}  // extern "C"
