// libgit2, loaded on first use. The zolva executable links this in place of
// libgit2 (cmake/deps.cmake): libgit2 and the sixteen libraries behind it
// (TLS, SSH, Kerberos, PCRE) were most of what the dynamic loader still did
// at every start, and only image builds read a checkout. Each function
// below loads libgit2 once and forwards to it; a libgit2 that cannot be
// loaded makes every call fail the way libgit2 reports failures (a negative
// code, a null pointer, and an error that says why).
#include <dlfcn.h>
#include <git2.h>


namespace {

struct Git2 {
  void* lib = nullptr;
  int (*init)() = nullptr;
  int (*shutdown)() = nullptr;
  const git_error* (*error_last)() = nullptr;
  void (*object_free)(git_object*) = nullptr;
  const git_oid* (*object_id)(const git_object*) = nullptr;
  int (*object_peel)(git_object**, const git_object*, git_object_t) = nullptr;
  char* (*oid_tostr)(char*, size_t, const git_oid*) = nullptr;
  void (*remote_free)(git_remote*) = nullptr;
  int (*remote_lookup)(git_remote**, git_repository*, const char*) = nullptr;
  const char* (*remote_url)(const git_remote*) = nullptr;
  void (*repository_free)(git_repository*) = nullptr;
  int (*repository_open_ext)(git_repository**, const char*, unsigned int, const char*) = nullptr;
  int (*revparse_single)(git_object**, git_repository*, const char*) = nullptr;

  // Every entry point found: a library missing one is treated as absent.
  bool complete() const {
    return init && shutdown && error_last && object_free && object_id && object_peel && oid_tostr && remote_free &&
           remote_lookup && remote_url && repository_free && repository_open_ext && revparse_single;
  }
};

template <class F>
void bind(void* lib, F*& slot, const char* name) {
  slot = reinterpret_cast<F*>(dlsym(lib, name));
}

const Git2& git2() {
  static const Git2 loaded = [] {
    Git2 g;
    g.lib = dlopen(ZOLVA_LIBGIT2_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!g.lib) return g;
    bind(g.lib, g.init, "git_libgit2_init");
    bind(g.lib, g.shutdown, "git_libgit2_shutdown");
    bind(g.lib, g.error_last, "git_error_last");
    bind(g.lib, g.object_free, "git_object_free");
    bind(g.lib, g.object_id, "git_object_id");
    bind(g.lib, g.object_peel, "git_object_peel");
    bind(g.lib, g.oid_tostr, "git_oid_tostr");
    bind(g.lib, g.remote_free, "git_remote_free");
    bind(g.lib, g.remote_lookup, "git_remote_lookup");
    bind(g.lib, g.remote_url, "git_remote_url");
    bind(g.lib, g.repository_free, "git_repository_free");
    bind(g.lib, g.repository_open_ext, "git_repository_open_ext");
    bind(g.lib, g.revparse_single, "git_revparse_single");
    if (!g.complete()) g = Git2{};
    return g;
  }();
  return loaded;
}

const git_error kNotLoaded{const_cast<char*>("libgit2 (" ZOLVA_LIBGIT2_SONAME ") could not be loaded"), GIT_ERROR_OS};

}  // namespace

extern "C" {

int git_libgit2_init(void) { return git2().init ? git2().init() : GIT_ERROR; }

int git_libgit2_shutdown(void) { return git2().shutdown ? git2().shutdown() : GIT_ERROR; }

const git_error* git_error_last(void) { return git2().error_last ? git2().error_last() : &kNotLoaded; }

void git_object_free(git_object* object) {
  if (git2().object_free) git2().object_free(object);
}

const git_oid* git_object_id(const git_object* object) {
  return git2().object_id ? git2().object_id(object) : nullptr;
}

int git_object_peel(git_object** peeled, const git_object* object, git_object_t type) {
  return git2().object_peel ? git2().object_peel(peeled, object, type) : GIT_ERROR;
}

char* git_oid_tostr(char* out, size_t n, const git_oid* id) {
  if (git2().oid_tostr) return git2().oid_tostr(out, n, id);
  if (out && n > 0) out[0] = '\0';
  return out;
}

void git_remote_free(git_remote* remote) {
  if (git2().remote_free) git2().remote_free(remote);
}

int git_remote_lookup(git_remote** out, git_repository* repo, const char* name) {
  return git2().remote_lookup ? git2().remote_lookup(out, repo, name) : GIT_ERROR;
}

const char* git_remote_url(const git_remote* remote) { return git2().remote_url ? git2().remote_url(remote) : nullptr; }

void git_repository_free(git_repository* repo) {
  if (git2().repository_free) git2().repository_free(repo);
}

int git_repository_open_ext(git_repository** out, const char* path, unsigned int flags, const char* ceiling) {
  return git2().repository_open_ext ? git2().repository_open_ext(out, path, flags, ceiling) : GIT_ERROR;
}

int git_revparse_single(git_object** out, git_repository* repo, const char* spec) {
  return git2().revparse_single ? git2().revparse_single(out, repo, spec) : GIT_ERROR;
}

}  // extern "C"
