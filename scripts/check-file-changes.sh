#!/usr/bin/env bash
# scripts/check-file-changes.sh [OBJECT_OR_ARCHIVE ...]
#
# Reads what the compiler produced: the undefined symbols of each object
# (nm -u) name no call that opens, creates, changes or removes a file
# outside base's file module (libzolva_base_files.a), and none that starts
# a program outside its process module (libzolva_base_process.a). Every
# open, read, write, rename, removal, link and mode change goes through the
# base/files helpers, which take a confinement and act through descriptors;
# every child through base/subprocess, which bounds and cleans what it
# prints. A symbol cannot tell a read from a write, so reads go through the
# helpers too. However a call is spelt (a using-declaration, an alias, a
# macro, a function pointer, a call split over lines) the object names it.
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

# The C library's calls by name; libstdc++'s and the other libraries' by
# their demangled form. `files` are refused outside the file module,
# `process` outside the process module.
awk_program='
BEGIN {
  split("open open64 __open_2 __open64_2 openat openat64 __openat_2 __openat64_2 " \
        "creat creat64 fopen fopen64 freopen freopen64 fdopen open_by_handle_at " \
        "rename renameat renameat2 unlink unlinkat rmdir remove " \
        "mkdir mkdirat mknod mknodat __xmknod __xmknodat mkfifo mkfifoat " \
        "symlink symlinkat link linkat " \
        "truncate truncate64 ftruncate ftruncate64 fallocate fallocate64 posix_fallocate posix_fallocate64 " \
        "chmod fchmod fchmodat lchmod chown fchown fchownat lchown " \
        "utime utimes futimes lutimes futimens utimensat futimesat " \
        "setxattr lsetxattr fsetxattr removexattr lremovexattr fremovexattr " \
        "mkstemp mkstemp64 mkstemps mkstemps64 mkostemp mkostemp64 mkostemps mkostemps64 " \
        "mkdtemp mktemp tmpnam tmpnam_r tempnam tmpfile tmpfile64 " \
        "mmap mmap64 shm_open posix_spawn_file_actions_addopen " \
        "syscall archive_read_open_filename", f, " ")
  for (i in f) fileCalls[f[i]] = 1
  split("popen system posix_spawn posix_spawnp fork vfork _Fork clone clone3 daemon forkpty " \
        "execv execve execvp execvpe execl execle execlp fexecve", p, " ")
  for (i in p) processCalls[p[i]] = 1
}
function fileCall(sym) {
  if (sym in fileCalls) return 1
  # libstdc++ file streams, however declared or reached
  if (sym ~ /std::basic_(i|o)?fstream</) return 1
  if (sym ~ /std::basic_filebuf<.*>::open\(/) return 1
  if (sym ~ /std::__basic_file<.*>::open\(/) return 1
  # the changers of std::filesystem (its queries and the path class are fine)
  if (sym ~ /^std::filesystem::(create_directory|create_directories|create_directory_symlink|create_hard_link|create_symlink|copy|copy_file|copy_symlink|remove|remove_all|rename|resize_file|permissions)\(/) return 1
  if (sym ~ /^std::filesystem::last_write_time\([^,]*, std::chrono::time_point/) return 1
  # other libraries that open a path themselves
  if (sym ~ /^fmt::v[0-9]+::(buffered_)?file::(buffered_)?file\(fmt::v[0-9]+::basic_cstring_view/) return 1
  if (sym ~ /^YAML::Load(All)?(From)?File\(/) return 1
  return 0
}
# "path/lib.a:member.o:   U symbol" or "path/obj.o:   U symbol"
/ U / {
  line = $0
  sym = line
  sub(/^.* U /, "", sym)
  obj = line
  sub(/:[[:space:]]+U .*$/, "", obj)
  base = obj
  sub(/:.*$/, "", base)
  n = split(base, parts, "/")
  lib = parts[n]
  if (lib != "libzolva_base_files.a" && fileCall(sym)) {
    printf "%s: %s (opens or changes a file: use base/files)\n", obj, sym
    bad = 1
  }
  if (lib != "libzolva_base_process.a" && (sym in processCalls)) {
    printf "%s: %s (starts a program: use base/subprocess)\n", obj, sym
    bad = 1
  }
}
END { exit bad }
'

status=0
# One nm for all of them: -A names the file (and the archive member) on
# every line, -C demangles.
if ! "$NM" -A -u -C "${inputs[@]}" 2>/dev/null | awk "$awk_program"; then
  status=1
fi
for f in "${inputs[@]}"; do
  [ -e "$f" ] || { echo "check-file-changes.sh: $f: no such file" >&2; status=2; }
done
if [ $status -eq 0 ] && [ $# -eq 0 ]; then
  echo "file changes: ${#inputs[@]} libraries and objects checked, every file change through base/files"
fi
exit $status
