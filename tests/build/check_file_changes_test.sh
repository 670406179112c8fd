#!/usr/bin/env bash
# scripts/check-file-changes.sh against what a compiler makes of each way a
# writer (or a child) could be spelt: every planted object is refused with
# the symbol named, and a harmless one passes.
#   check_file_changes_test.sh CXX
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cxx=${1:-c++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
planted=0
# plant NAME SYMBOL CODE: CODE (functions of a few lines) compiled to
# NAME.o must be refused, naming SYMBOL. The sources are written first and
# compiled three at a time (check_planted).
plant() {
  local name=$1 symbol=$2 code=$3
  planted=$((planted + 1))
  printf '%s\t%s\n' "$name" "$symbol" >> "$work/planted"
  cat > "$work/$name.cc" <<EOF
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
extern char** environ;
$code
EOF
}

check_planted() {
  cut -f1 "$work/planted" | xargs -P 3 -I{} sh -c '"$1" -std=c++20 -O2 -w -c "$2/$3.cc" -o "$2/$3.o" 2> "$2/$3.err"' _ "$cxx" "$work" {}
  local name symbol out status want
  while IFS=$'\t' read -r name symbol; do
    if [ ! -s "$work/$name.o" ]; then
      echo "FAIL: $name does not compile:"
      sed 's/^/  /' "$work/$name.err"
      failures=$((failures + 1))
      continue
    fi
    out=$("$here/scripts/check-file-changes.sh" "$work/$name.o")
    status=$?
    # A C library name is the whole symbol; a C++ one is part of it.
    want=": $symbol ("
    [[ $symbol == *[:\<]* ]] && want=$symbol
    if [ $status -ne 1 ] || ! grep -qF -- "$want" <<< "$out"; then
      echo "FAIL: $name: status $status, wanted 1 naming $symbol; got:"
      sed 's/^/  /' <<< "$out"
      failures=$((failures + 1))
    fi
  done < "$work/planted"
}

# The forms of a file change.
plant ofstream 'std::basic_ofstream' 'void f(const char* p) { std::ofstream out(p); out << "x"; }'
plant fstream 'std::basic_fstream' 'void f(const char* p) { std::fstream io(p, std::ios::out); io << "x"; }'
plant remove_all 'std::filesystem::remove_all(' 'void f(const char* p) { std::filesystem::remove_all(p); }'
plant fs_alias 'std::filesystem::create_directories(' 'namespace fs = std::filesystem; void f(const char* p) { fs::create_directories(p); }'
plant std_rename 'rename' 'void f(const char* p, const char* q) { std::rename(p, q); }'
plant mkstemp 'mkstemp' 'void f(char* p) { ::mkstemp(p); }'
plant open_creat 'open' 'void f(const char* p) { ::open(p, O_WRONLY | O_CREAT, 0600); }'
plant fopen_w 'fopen' 'void f(const char* p) { std::FILE* f = std::fopen(p, "w"); if (f) std::fclose(f); }'
plant unlink 'unlink' 'void f(const char* p) { unlink(p); }'
plant rename 'rename' 'void f(const char* p, const char* q) { rename(p, q); }'
plant chmod 'chmod' 'void f(const char* p) { chmod(p, 0600); }'
plant mkdir 'mkdir' 'void f(const char* p) { mkdir(p, 0700); }'
plant symlink 'symlink' 'void f(const char* p, const char* q) { symlink(p, q); }'
plant link 'link' 'void f(const char* p, const char* q) { link(p, q); }'
plant truncate 'truncate' 'void f(const char* p) { truncate(p, 0); }'
plant creat 'creat' 'void f(const char* p) { creat(p, 0600); }'
plant popen 'popen' 'void f(const char* p) { std::FILE* f = popen(p, "r"); if (f) pclose(f); }'
plant system 'system' 'void f(const char* p) { (void)std::system(p); }'
plant openat_write 'openat' 'void f(const char* p) { int fd = openat(AT_FDCWD, p, O_WRONLY); (void)!write(fd, "x", 1); }'
plant open_wronly 'open' 'void f(const char* p) { ::open(p, O_WRONLY); }'
plant using_decl 'std::filesystem::remove(' 'using std::filesystem::remove; void f(const char* p) { remove(std::filesystem::path(p)); }'
plant other_alias 'std::filesystem::rename(' 'namespace stdfs = std::filesystem; void f(const char* p, const char* q) { stdfs::rename(p, q); }'
plant using_namespace 'std::basic_ofstream' 'using namespace std; void f(const char* p) { ofstream out(p); }'
plant macro_name 'unlink' '#define CALL(x) un##x
void f(const char* p) { CALL(link)(p); }'
plant function_pointer 'unlink' 'int (*volatile gone)(const char*) = &::unlink; void f(const char* p) { gone(p); }'
plant filebuf_open 'std::basic_filebuf' 'void f(const char* p) { std::filebuf b; b.open(p, std::ios::out); }'
plant fopen_mode 'fopen' 'void f(const char* p, const char* mode) { std::FILE* f = std::fopen(p, mode); if (f) std::fclose(f); }'
plant mmap_shared 'mmap' 'void f(int fd) { ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0); }'
plant split_call 'std::filesystem::remove(' 'void f(const char* p) { std::filesystem::remove
    (p); }'
plant after_block_comment_text 'std::basic_ofstream' 'const char* help = "build/libs/*.jar";
void f(const char* p) { std::ofstream out(p); }'
plant after_line_comment_text 'std::filesystem::remove_all(' 'const char* url = "see http://example.com/x //";
void f(const char* p) { std::filesystem::remove_all(p); }'
# And the forms of starting a program.
plant fork 'fork' 'int f() { return fork(); }'
plant execvp 'execvp' 'void f(char* const* argv) { execvp(argv[0], argv); }'
plant posix_spawnp 'posix_spawnp' 'void f(char* const* argv) { pid_t pid; posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ); }'

check_planted

# A reader of what is already open, and the file module's own archive,
# pass.
cat > "$work/harmless.cc" <<'EOF'
#include <unistd.h>
long f(int fd, char* buf) { return read(fd, buf, 16); }
EOF
"$cxx" -std=c++20 -O2 -c "$work/harmless.cc" -o "$work/harmless.o"
if ! out=$("$here/scripts/check-file-changes.sh" "$work/harmless.o"); then
  echo "FAIL: a harmless object was refused:"
  sed 's/^/  /' <<< "$out"
  failures=$((failures + 1))
fi
mkdir -p "$work/module"
ar rcs "$work/module/libzolva_base_files.a" "$work/unlink.o" "$work/remove_all.o"
if ! out=$("$here/scripts/check-file-changes.sh" "$work/module/libzolva_base_files.a"); then
  echo "FAIL: the file module's own archive was refused:"
  sed 's/^/  /' <<< "$out"
  failures=$((failures + 1))
fi
ar rcs "$work/module/libzolva_base_process.a" "$work/fork.o" "$work/unlink.o"
out=$("$here/scripts/check-file-changes.sh" "$work/module/libzolva_base_process.a")
if [ $? -ne 1 ] || grep -q ": fork" <<< "$out" || ! grep -q ": unlink" <<< "$out"; then
  echo "FAIL: the process module may start a program but not change a file; got:"
  sed 's/^/  /' <<< "$out"
  failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then
  echo "$failures of $planted planted forms (and the harmless ones) went wrong"
  exit 1
fi
echo "$planted planted forms refused"
