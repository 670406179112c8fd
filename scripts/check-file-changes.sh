#!/usr/bin/env bash
# scripts/check-file-changes.sh [--sources DIR] [OBJECT_OR_ARCHIVE ...]
#
# Reads what the compiler produced: the symbols each object leaves to be
# found elsewhere (nm: undefined "U", weak "w" and "v") name no call that
# opens, creates, changes or removes a file outside base's file module
# (libzolva_base_files.a), none that starts a program outside its process
# module (libzolva_base_process.a), none that moves the program's working
# folder anywhere (what deciding "inside the project" keys on), and none
# that makes a gRPC channel or TLS credentials outside the platform
# connection (libzolva_platform_connection.a), whose one maker puts the
# idle rule, the proxy setting and the run's trust roots on every channel
# so that no call goes without them. Every open, read, write,
# rename, removal, link, mode change and bind goes through the base/files
# helpers, which take a confinement and act through descriptors; every
# child through base/subprocess, which starts it by the absolute path of
# its one lookup and bounds and cleans what it prints. A call that searches
# PATH itself (posix_spawnp, execvp ...) is refused everywhere. SQLite is
# handed databases only as bytes the file module read (file_sqlite.h): its
# openers, which take a path, and its extension loader are file calls too.
# A symbol cannot tell a read from a write, so reads go through the helpers
# too, and so do the kernel's copies between descriptors (sendfile,
# splice, copy_file_range).
# However a call is spelt (a using-declaration, an alias, a macro, a
# function pointer, a weak declaration, a call split over lines) the object
# names it.
#
# Code loaded by name escapes that: only the lazy loaders (libcurl,
# libarchive, libgit2) may call dlopen or dlsym, and every name any of
# their data sections holds is one of the entry points listed below for
# them. An object nm cannot read (a bitcode object without its plugin,
# anything that is no object) fails the check: what it calls is unknown.
#
# What no symbol shows is read from the sources: an inline `asm` or a
# `syscall(` (a system call by number) outside the file module, the
# libcurl options that make libcurl open a file by name itself (a cookie
# file or jar, an HSTS or alt-svc cache, a netrc, a TLS key log), wherever
# they are set, and those that choose a transfer's trust roots or proxy
# anywhere but lazycurl::Prepare (src/lazycurl/driver.cc), which sets both
# for every transfer.
#
# With no argument it checks the program's own libraries and objects in
# the build folder (build/, or ZOLVA_BUILD_DIR): everything built from src/
# and the generated API code (tests, fakes and benchmarks keep their own
# file access), and the sources under src/. An object or archive that
# passed before, unchanged since (its size and time, this script), is not
# read again: a relink reads what it changed. With arguments, those objects
# or archives only, and the sources under DIR when --sources names it. Each
# refused object, symbol and source line is printed; the status is 1 when
# there is one.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${ZOLVA_BUILD_DIR:-$here/build}"
NM="${NM:-nm}"
READELF="${READELF:-readelf}"

sources=""
if [ "${1:-}" = "--sources" ]; then
  sources=${2:?--sources names a folder}
  shift 2
fi
inputs=("$@")
cache=""
if [ ${#inputs[@]} -eq 0 ]; then
  sources=${sources:-$here/src}
  cache="$build/CMakeFiles/check-file-changes.passed"
  if [ ! -d "$build/src" ]; then
    echo "check-file-changes.sh: no build in $build (build first, or name the objects)" >&2
    exit 2
  fi
  mapfile -t inputs < <(
    find "$build/src" "$build/proto" -name '*.a' 2>/dev/null
    find "$build/src/CMakeFiles/zolva.dir" -name '*.o' 2>/dev/null
  )
  inputs=($(printf '%s\n' "${inputs[@]}" | LC_ALL=C sort))
fi
status=0
for f in "${inputs[@]}"; do
  [ -e "$f" ] || { echo "check-file-changes.sh: $f: no such file" >&2; status=2; }
done
[ $status -eq 0 ] || exit $status
checked=${#inputs[@]}

# What passed before: "SIZE MTIME PATH" lines under the script's own
# digest, which a change of the rules makes stale. Only what changed since
# is read again.
if [ -n "$cache" ]; then
  rules=$(cksum < "${BASH_SOURCE[0]}")
  declare -A passed=()
  if [ -f "$cache" ] && [ "$(head -n 1 "$cache")" = "$rules" ]; then
    while IFS= read -r line; do passed[$line]=1; done < <(tail -n +2 "$cache")
  fi
  mapfile -t stamps < <(stat -c '%s %.9Y %n' "${inputs[@]}")
  changed=()
  for stamp in "${stamps[@]}"; do
    [ -n "${passed[$stamp]:-}" ] || changed+=("${stamp#* * }")
  done
  inputs=(${changed[@]+"${changed[@]}"})
fi

# The entry points each lazy loader may resolve by name: those it forwards
# to (none opens a path itself; archives are read and written through
# descriptors and callbacks), and its library's own name.
lazy_names='
libzolva_lazyarchive.a archive_read_new archive_read_free archive_read_support_format_tar
  archive_read_support_format_gnutar archive_read_open archive_read_next_header archive_read_data
  archive_read_data_skip archive_error_string archive_entry_pathname archive_entry_hardlink
  archive_entry_filetype archive_entry_size archive_entry_size_is_set archive_read_support_format_zip_seekable
  archive_read_open_fd archive_entry_mode archive_errno archive_read_support_filter_gzip archive_write_new
  archive_write_free archive_write_set_format_zip archive_write_set_options archive_write_open_fd
  archive_write_header archive_write_data archive_write_close archive_entry_new archive_entry_free
  archive_entry_set_pathname_utf8 archive_entry_set_filetype archive_entry_set_perm archive_entry_set_size
  archive_entry_set_mtime
libzolva_lazygit2.a git_libgit2_init git_libgit2_shutdown git_error_last git_object_free git_object_id
  git_object_peel git_oid_tostr git_remote_free git_remote_lookup git_remote_url git_repository_free
  git_repository_open_ext git_revparse_single
libzolva_lazycurl.a curl_global_init curl_easy_init curl_easy_setopt curl_easy_perform curl_easy_getinfo
  curl_easy_cleanup curl_easy_strerror curl_slist_append curl_slist_free_all curl_easy_pause curl_easy_reset
  curl_share_init curl_share_setopt curl_share_cleanup curl_multi_init curl_multi_setopt curl_multi_add_handle
  curl_multi_remove_handle curl_multi_perform curl_multi_poll curl_multi_info_read curl_multi_cleanup
  curl_multi_strerror curl_multi_wakeup
'

awk_program='
BEGIN {
  split("open open64 __open __open64 __open_2 __open64_2 __open_nocancel __open64_nocancel " \
        "openat openat64 __openat_2 __openat64_2 __openat_nocancel __openat64_nocancel openat2 " \
        "creat creat64 fopen fopen64 freopen freopen64 fdopen _IO_fopen _IO_file_fopen _IO_file_open " \
        "_IO_new_fopen __nss_files_fopen open_by_handle_at name_to_handle_at setmntent __setmntent " \
        "rename renameat renameat2 unlink unlinkat rmdir remove " \
        "mkdir mkdirat mknod mknodat __xmknod __xmknodat mkfifo mkfifoat " \
        "symlink symlinkat link linkat " \
        "truncate truncate64 ftruncate ftruncate64 fallocate fallocate64 posix_fallocate posix_fallocate64 " \
        "chmod fchmod fchmodat lchmod chown fchown fchownat lchown " \
        "utime utimes futimes lutimes futimens utimensat futimesat " \
        "setxattr lsetxattr fsetxattr removexattr lremovexattr fremovexattr " \
        "mkstemp mkstemp64 mkstemps mkstemps64 mkostemp mkostemp64 mkostemps mkostemps64 " \
        "mkdtemp mktemp __mktemp tmpnam tmpnam_r tempnam tmpfile tmpfile64 " \
        "mmap mmap64 shm_open shm_unlink __shm_get_name mq_open __mq_open_2 mq_unlink sem_open sem_unlink " \
        "open_tree fsopen fsmount move_mount mount umount umount2 mount_setattr pivot_root chroot " \
        "swapon swapoff acct quotactl updwtmp updwtmpx logwtmp utmpname utmpxname " \
        "bind posix_spawn_file_actions_addopen syscall " \
        "copy_file_range sendfile sendfile64 splice " \
        "gzopen gzopen64 gzopen_w " \
        "BIO_new_file BIO_s_file BIO_write_filename BIO_read_filename RAND_load_file RAND_write_file " \
        "OSSL_STORE_open OSSL_STORE_open_ex " \
        "archive_read_open_filename archive_read_open_filename_w archive_read_open_filenames " \
        "archive_read_open_file archive_write_open_filename archive_write_open_filename_w " \
        "archive_write_open_file archive_write_disk_new archive_read_disk_new " \
        "sqlite3_open sqlite3_open16 sqlite3_open_v2 sqlite3_load_extension", f, " ")
  for (i in f) fileCalls[f[i]] = 1
  split("popen _IO_popen _IO_proc_open system __libc_system posix_spawn fork __fork __libc_fork vfork __vfork " \
        "_Fork clone __clone clone3 daemon forkpty " \
        "execv execve execveat execl execle fexecve pidfd_spawn", p, " ")
  for (i in p) processCalls[p[i]] = 1
  # Each of these looks the program up on PATH itself, empty and relative
  # entries included: the one lookup is subprocess::Find.
  split("posix_spawnp execvp execvpe execlp pidfd_spawnp", s, " ")
  for (i in s) searchingCalls[s[i]] = 1
  split("dlopen dlmopen dlsym dlvsym", l, " ")
  for (i in l) loaderCalls[l[i]] = 1
  split("chdir fchdir", w, " ")
  for (i in w) folderCalls[w[i]] = 1
}
# The working folder moved: by the C library, or by (experimental)
# std::filesystem::current_path given a path (its getters take none).
function folderCall(sym) {
  if (sym in folderCalls) return 1
  return sym ~ /^std::(experimental::)?filesystem::(v1::)?current_path\(/
}
function channelCall(sym) {
  if (sym ~ /^grpc_(insecure_)?channel_create(_from_fd)?$/) return 1
  return sym ~ /^grpc::(experimental::)?Create(Custom)?(Insecure)?Channel(WithInterceptors)?(FromFd)?\(/
}
# TLS credentials choose the roots a channel trusts: the channel maker
# hands every channel those of the run.
function trustCall(sym) {
  if (sym ~ /^grpc_(ssl|tls)_credentials_create/ || sym == "grpc_set_ssl_roots_override_callback") return 1
  return sym ~ /^grpc::(experimental::)?(SslCredentials|TlsCredentials)\(/
}
function fileCall(sym) {
  if (sym in fileCalls) return 1
  # libstdc++ file streams, however declared or reached
  if (sym ~ /std::basic_(i|o)?fstream</) return 1
  if (sym ~ /std::basic_filebuf<.*>::open\(/) return 1
  if (sym ~ /std::__basic_file<.*>::open\(/) return 1
  # the changers of std::filesystem and of the Filesystem TS before it (its
  # queries and the path class are fine)
  if (sym ~ /^std::(experimental::)?filesystem::(v1::)?(__cxx11::)?(create_directory|create_directories|create_directory_symlink|create_hard_link|create_symlink|copy|copy_file|copy_symlink|remove|remove_all|rename|resize_file|permissions)\(/) return 1
  if (sym ~ /^std::(experimental::)?filesystem::(v1::)?last_write_time\([^,]*, std::chrono::time_point/) return 1
  # other libraries that open a path themselves
  if (sym ~ /^fmt::v[0-9]+::(buffered_)?file::(buffered_)?file\(fmt::v[0-9]+::basic_cstring_view/) return 1
  if (sym ~ /^YAML::Load(All)?(From)?File\(/) return 1
  if (sym ~ /^SSL_CTX_(use_(certificate|certificate_chain|PrivateKey|RSAPrivateKey)_file|load_verify_(locations|file|dir))$/) return 1
  if (sym ~ /^X509_(STORE_load_(locations|file|path)|LOOKUP_(file|hash_dir))$/) return 1
  return 0
}
function archiveOf(obj,    base, parts, n) {
  base = obj
  sub(/:.*$/, "", base)
  n = split(base, parts, "/")
  return parts[n]
}
# "path/lib.a:member.o:   U symbol", "path/obj.o:   w symbol" (no address)
/^[^ ]+:[[:space:]]+[Uwv] / {
  line = $0
  sym = line
  sub(/^[^ ]+:[[:space:]]+[Uwv] /, "", sym)
  obj = line
  sub(/:[[:space:]]+[Uwv] .*$/, "", obj)
  lib = archiveOf(obj)
  if (lib != "libzolva_base_files.a" && fileCall(sym)) {
    printf "%s: %s (opens or changes a file: use base/files)\n", obj, sym
    bad = 1
  }
  if (lib != "libzolva_base_process.a" && (sym in processCalls)) {
    printf "%s: %s (starts a program: use base/subprocess)\n", obj, sym
    bad = 1
  }
  if (folderCall(sym)) {
    printf "%s: %s (moves the working folder, which deciding what is inside keys on: name paths instead)\n", obj, sym
    bad = 1
  }
  if (sym in searchingCalls) {
    printf "%s: %s (searches PATH itself: start the program subprocess::Find found)\n", obj, sym
    bad = 1
  }
  if (lib !~ /^libzolva_lazy(curl|archive|git2)\.a$/ && (sym in loaderCalls)) {
    printf "%s: %s (loads code by name: only the lazy loaders may)\n", obj, sym
    bad = 1
  }
  if (lib != "libzolva_platform_connection.a" && channelCall(sym)) {
    printf "%s: %s (makes a gRPC channel: use platform/connection/channel.h)\n", obj, sym
    bad = 1
  }
  if (lib != "libzolva_platform_connection.a" && trustCall(sym)) {
    printf "%s: %s (chooses TLS trust roots: platform/connection/channel.h hands every channel the run'"'"'s)\n", obj, sym
    bad = 1
  }
}
END { exit bad }
'

# One nm for all of them: -A names the file (and the archive member) on
# every line, -C demangles. What nm cannot read it says on standard error;
# and a bitcode object, which nm reads only through a plugin (without it,
# "no symbols" and a status of 0), is no object of machine code: readelf,
# which takes no plugin, names each input and archive member it cannot
# read. Either fails the check: what the object calls is unknown.
# The inputs are read in a few shares side by side (ZOLVA_CHECK_JOBS, 3
# unless set), each share's refusals and errors kept apart and printed in
# order.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ ${#inputs[@]} -gt 0 ]; then
  jobs=${ZOLVA_CHECK_JOBS:-3}
  [[ $jobs =~ ^[1-9][0-9]*$ ]] || jobs=1
  for ((j = 0; j < jobs; j++)); do
    share=()
    for ((i = j; i < ${#inputs[@]}; i += jobs)); do share+=("${inputs[i]}"); done
    [ ${#share[@]} -gt 0 ] || continue
    touch "$scratch/$j.status"
    (
      if "$NM" -A -u -C "${share[@]}" 2>"$scratch/$j.err" | awk "$awk_program" >"$scratch/$j.out"; then
        echo passed >"$scratch/$j.status"
      fi
    ) &
  done
  wait
  for ((j = 0; j < jobs; j++)); do
    [ -f "$scratch/$j.status" ] || continue
    cat "$scratch/$j.out" 2>/dev/null || true
    # A share that did not say it passed failed, whatever it printed.
    [ "$(cat "$scratch/$j.status")" = passed ] || status=1
    if [ -s "$scratch/$j.err" ]; then
      sed 's/^/unreadable object (what it calls is unknown): /' "$scratch/$j.err"
      status=1
    fi
  done
  # (Named twice when alone, readelf names every input and member it reads:
  # each "File:" that no "ELF Header:" follows is none.)
  readelf_inputs=("${inputs[@]}")
  [ ${#inputs[@]} -gt 1 ] || readelf_inputs+=("${inputs[0]}")
  unreadable=$(
    "$READELF" -h "${readelf_inputs[@]}" 2>&1 | grep -oE 'File: [^[:space:]]+|ELF Header:' | awk '
      /^File: / { if (file != "" && !elf) print file; file = substr($0, 7); elf = 0; next }
      { elf = 1 }
      END { if (file != "" && !elf) print file }' | LC_ALL=C sort -u || true
  )
  if [ -n "$unreadable" ]; then
    sed 's/$/: unreadable object (no machine code to check: what it calls is unknown)/' <<< "$unreadable"
    status=1
  fi
fi

# The names the lazy loaders resolve: every identifier in any of their data
# sections (read-only or not, named or not: whatever PROGBITS section is
# loaded and holds no code, but the unwinder's tables) is one of their entry
# points. A sanitized build (ZOLVA_CHECK_SANITIZED names its sanitizers)
# is not read so: the sanitizers keep every instrumented global's name and
# their own tables there, which hold no name a loader resolves but look as
# if they did. Its symbols are checked as any build's are, and the names
# are read in the ordinary build, the one that ships and that CI builds,
# from the same sources.
for f in ${inputs[@]+"${inputs[@]}"}; do
  [ -z "${ZOLVA_CHECK_SANITIZED:-}" ] || break
  lib=${f##*/}
  [[ $lib =~ ^libzolva_lazy(curl|archive|git2)\.a$ ]] || continue
  allowed=$(awk -v lib="$lib" '
    /^lib/ { on = ($1 == lib) }
    on { for (i = ($1 ~ /^lib/ ? 2 : 1); i <= NF; i++) print $i }' <<< "$lazy_names")
  mapfile -t data_sections < <("$READELF" -S -W "$f" 2>/dev/null | awk '
    match($0, /\] [^ ]+ +PROGBITS +[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+ +[A-Z]*/) {
      split(substr($0, RSTART + 2, RLENGTH - 2), w, " ")
      flags = w[7]
      if (flags ~ /A/ && flags !~ /X/ && w[1] !~ /^\.(eh_frame|gcc_except_table)/) print w[1]
    }' | LC_ALL=C sort -u)
  [ ${#data_sections[@]} -gt 0 ] || continue
  dump_args=()
  for section in "${data_sections[@]}"; do dump_args+=(-p "$section"); done
  if ! "$READELF" -W "${dump_args[@]}" "$f" 2>/dev/null | sed -n 's/^ *\[ *[0-9a-f]*\]  //p' |
    awk -v f="$f" -v allowed="$allowed" '
      BEGIN { n = split(allowed, a, "\n"); for (i = 1; i <= n; i++) ok[a[i]] = 1 }
      /^[A-Za-z_][A-Za-z0-9_]*$/ && !($0 in ok) && !seen[$0]++ {
        printf "%s: resolves \"%s\" by name, which is not one of its entry points\n", f, $0
        bad = 1
      }
      END { exit bad }'; then
    status=1
  fi
done

# The sources: what the objects cannot show. The file module's own sources
# (src/base/CMakeLists.txt names them) may make a system call by number.
if [ -n "$sources" ]; then
  file_module=$(sed -n 's/^set(_file_module \(.*\))$/\1/p' "$sources/base/CMakeLists.txt" 2>/dev/null | tr ' ' '\n' |
    sed 's|^|base/|')
  source_refusals=$(
    grep -rnE --include='*.cc' --include='*.h' --include='*.inc' --include='*.c' --include='*.cpp' \
      -e '(^|[^A-Za-z0-9_])(asm|__asm|__asm__)[[:space:]]*((volatile|__volatile__|goto|inline)[[:space:]]*)*\(' \
      -e '(^|[^A-Za-z0-9_])syscall[[:space:]]*\(' \
      -e 'CURLOPT_(COOKIEFILE|COOKIEJAR|COOKIELIST|HSTS|ALTSVC|NETRC|NETRC_FILE|RANDOM_FILE|EGDSOCKET)([^A-Za-z0-9_]|$)' \
      -e 'CURLOPT_(CAINFO|CAINFO_BLOB|CAPATH|SSL_CTX_FUNCTION|SSL_CTX_DATA|PROXY|PROXY_[A-Z0-9_]+|PROXYTYPE|PROXYPORT|PROXYUSERPWD|PROXYUSERNAME|PROXYPASSWORD|PROXYAUTH|PROXYHEADER|NOPROXY|PRE_PROXY|HTTPPROXYTUNNEL|SUPPRESS_CONNECT_HEADERS)([^A-Za-z0-9_]|$)' \
      -e 'SSLKEYLOGFILE' "$sources" 2>/dev/null | awk -v root="$sources/" -v module="$file_module" '
      BEGIN { n = split(module, m, "\n"); for (i = 1; i <= n; i++) inModule[m[i]] = 1 }
      {
        file = $0; sub(/:[0-9]+:.*$/, "", file)
        rel = substr(file, length(root) + 1)
        text = $0; sub(/^[^:]*:[0-9]+:/, "", text)
        code = text; sub(/\/\/.*$/, "", code)
        if (code ~ /^[[:space:]]*\*/) next
        if (code ~ /CURLOPT_(CAINFO|CAPATH|SSL_CTX_|PROXY|PRE_PROXY|NOPROXY|HTTPPROXYTUNNEL|SUPPRESS_CONNECT_HEADERS)/) {
          if (rel != "lazycurl/driver.cc") {
            printf "%s: %s (chooses a transfer'"'"'s trust roots or proxy: lazycurl::Prepare does)\n", substr($0, 1, length($0) - length(text) - 1), text
            bad = 1
          }
        } else if (code ~ /CURLOPT_|SSLKEYLOGFILE/) {
          printf "%s: %s (makes libcurl open a file by name itself)\n", substr($0, 1, length($0) - length(text) - 1), text
          bad = 1
        } else if (code ~ /(^|[^A-Za-z0-9_])(asm|__asm|__asm__|syscall)[[:space:]]*[(a-z_]/ && !(rel in inModule)) {
          printf "%s: %s (a system call no symbol names: use base/files)\n", substr($0, 1, length($0) - length(text) - 1), text
          bad = 1
        }
      }' || true
  )
  if [ -n "$source_refusals" ]; then
    echo "$source_refusals"
    status=1
  fi
fi

# What passed is remembered for the next relink.
if [ -n "$cache" ] && [ $status -eq 0 ]; then
  fresh=$(mktemp "$cache.XXXXXX") && printf '%s\n' "$rules" "${stamps[@]}" > "$fresh" && mv -f "$fresh" "$cache"
fi

if [ $status -eq 0 ] && [ $# -eq 0 ]; then
  echo "file changes: $checked libraries and objects checked (${#inputs[@]} read again), and the sources, every file change through base/files"
fi
exit $status
