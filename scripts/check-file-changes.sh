#!/usr/bin/env bash
# scripts/check-file-changes.sh [OBJECT_OR_ARCHIVE ...]
#
# Reads what the compiler produced: the symbols each object leaves to be
# found elsewhere (nm: undefined "U", weak "w" and "v") name no call that
# opens, creates, changes or removes a file outside base's file module
# (libzolva_base_files.a), none that starts a program outside its process
# module (libzolva_base_process.a), and none that makes a gRPC channel
# outside the platform connection (libzolva_platform_connection.a), whose
# one maker puts the idle rule on every channel so that no call goes
# without it. Every open, read, write,
# rename, removal, link, mode change and bind goes through the base/files
# helpers, which take a confinement and act through descriptors; every
# child through base/subprocess, which starts it by the absolute path of
# its one lookup and bounds and cleans what it prints. A call that searches
# PATH itself (posix_spawnp, execvp ...) is refused everywhere. SQLite is
# handed databases only as bytes the file module read (file_sqlite.h): its
# openers, which take a path, and its extension loader are file calls too.
# A symbol cannot tell a read from a write, so reads go through the helpers
# too.
# However a call is spelt (a using-declaration, an alias, a macro, a
# function pointer, a weak declaration, a call split over lines) the object
# names it.
#
# Code loaded by name escapes that: only the lazy loaders (libcurl,
# libarchive, libgit2) may call dlopen or dlsym, and every name their
# read-only strings hold is one of the entry points listed below for them.
# An object nm cannot read (a bitcode object without its plugin, anything
# that is no object) fails the check: what it calls is unknown.
#
# With no argument it checks the program's own libraries and objects in
# the build folder (build/, or ZOLVA_BUILD_DIR): everything built from src/
# and the generated API code; tests, fakes and benchmarks keep their own
# file access. With arguments, those objects or archives only. Each refused
# object and symbol is printed; the status is 1 when there is one.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${ZOLVA_BUILD_DIR:-$here/build}"
NM="${NM:-nm}"
READELF="${READELF:-readelf}"

inputs=("$@")
if [ ${#inputs[@]} -eq 0 ]; then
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
  curl_multi_strerror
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
}
function channelCall(sym) {
  if (sym ~ /^grpc_(insecure_)?channel_create(_from_fd)?$/) return 1
  return sym ~ /^grpc::(experimental::)?Create(Custom)?(Insecure)?Channel(WithInterceptors)?(FromFd)?\(/
}
function fileCall(sym) {
  if (sym in fileCalls) return 1
  # libstdc++ file streams, however declared or reached
  if (sym ~ /std::basic_(i|o)?fstream</) return 1
  if (sym ~ /std::basic_filebuf<.*>::open\(/) return 1
  if (sym ~ /std::__basic_file<.*>::open\(/) return 1
  # the changers of std::filesystem (its queries and the path class are fine)
  if (sym ~ /^std::filesystem::(__cxx11::)?(create_directory|create_directories|create_directory_symlink|create_hard_link|create_symlink|copy|copy_file|copy_symlink|remove|remove_all|rename|resize_file|permissions)\(/) return 1
  if (sym ~ /^std::filesystem::last_write_time\([^,]*, std::chrono::time_point/) return 1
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
}
END { exit bad }
'

# One nm for all of them: -A names the file (and the archive member) on
# every line, -C demangles. What nm cannot read it says on standard error;
# and a bitcode object, which nm reads only through a plugin (without it,
# "no symbols" and a status of 0), is no object of machine code: readelf,
# which takes no plugin, names each input and archive member it cannot
# read. Either fails the check: what the object calls is unknown.
nm_errors=$(mktemp)
trap 'rm -f "$nm_errors"' EXIT
if ! "$NM" -A -u -C "${inputs[@]}" 2>"$nm_errors" | awk "$awk_program"; then
  status=1
fi
if [ -s "$nm_errors" ]; then
  sed 's/^/unreadable object (what it calls is unknown): /' "$nm_errors"
  status=1
fi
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

# The names the lazy loaders resolve: every identifier among their
# read-only strings is one of their entry points.
for f in "${inputs[@]}"; do
  lib=$(basename "$f")
  [[ $lib =~ ^libzolva_lazy(curl|archive|git2)\.a$ ]] || continue
  allowed=$(awk -v lib="$lib" '
    /^lib/ { on = ($1 == lib) }
    on { for (i = ($1 ~ /^lib/ ? 2 : 1); i <= NF; i++) print $i }' <<< "$lazy_names")
  while IFS= read -r name; do
    [[ $name =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || continue
    if ! grep -qxF -- "$name" <<< "$allowed"; then
      echo "$f: resolves \"$name\" by name, which is not one of its entry points"
      status=1
    fi
  done < <("$READELF" -W -p .rodata -p .rodata.str1.1 -p .rodata.str1.8 -p .rodata.str1.16 "$f" 2>/dev/null |
    sed -n 's/^ *\[ *[0-9a-f]*\]  //p')
done

if [ $status -eq 0 ] && [ $# -eq 0 ]; then
  echo "file changes: ${#inputs[@]} libraries and objects checked, every file change through base/files"
fi
exit $status
