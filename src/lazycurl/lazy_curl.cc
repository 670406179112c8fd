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

struct Curl {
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
};

template <class F>
void bind(void* lib, F*& slot, const char* name) {
  slot = reinterpret_cast<F*>(dlsym(lib, name));
}

const Curl& curl() {
  static const Curl loaded = [] {
    Curl c;
    c.lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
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
    return c;
  }();
  return loaded;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  return curl().global_init ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() { return curl().easy_init ? curl().easy_init() : nullptr; }

// The option number tells the argument's type, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!curl().easy_setopt) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = curl().easy_setopt(handle, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = curl().easy_setopt(handle, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = curl().easy_setopt(handle, option, va_arg(ap, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = curl().easy_setopt(handle, option, va_arg(ap, curl_off_t));
  } else {
    rc = curl().easy_setopt(handle, option, va_arg(ap, void*));
  }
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
  CURLcode rc = curl().easy_getinfo(handle, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

void curl_easy_cleanup(CURL* handle) {
  if (curl().easy_cleanup) curl().easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  return curl().easy_strerror ? curl().easy_strerror(code) : "libcurl.so.4 could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl().slist_append ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (curl().slist_free_all) curl().slist_free_all(list);
}

}  // extern "C"
