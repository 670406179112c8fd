#!/usr/bin/env bash
# scripts/check-file-changes.sh against what a compiler makes of each way a
# writer (or a child, or a gRPC channel) could be spelt: every planted
# object is refused with the symbol named, and a harmless one passes.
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
# The forms of a channel made past the connection's one maker.
plant grpc_channel 'grpc::CreateCustomChannel(' '#include <grpcpp/create_channel.h>
void f(const std::string& t, const grpc::ChannelArguments& a) { (void)grpc::CreateCustomChannel(t, grpc::InsecureChannelCredentials(), a); }'
plant grpc_interceptors 'grpc::experimental::CreateCustomChannelWithInterceptors(' '#include <grpcpp/create_channel.h>
void f(const std::string& t, const grpc::ChannelArguments& a) { (void)grpc::experimental::CreateCustomChannelWithInterceptors(t, grpc::InsecureChannelCredentials(), a, {}); }'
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
plant execlp 'execlp' 'void f(const char* p) { execlp(p, p, nullptr); }'
plant execvpe 'execvpe' 'void f(char* const* argv) { execvpe(argv[0], argv, environ); }'
plant execveat 'execveat' 'extern "C" int execveat(int, const char*, char* const*, char* const*, int);
void f(char* const* argv) { execveat(AT_FDCWD, argv[0], argv, environ, 0); }'
plant pidfd_spawnp 'pidfd_spawnp' 'extern "C" int pidfd_spawnp(int*, const char*, const void*, const void*, char* const*, char* const*);
void f(char* const* argv) { int fd; pidfd_spawnp(&fd, argv[0], nullptr, nullptr, argv, environ); }'
plant pidfd_spawn 'pidfd_spawn' 'extern "C" int pidfd_spawn(int*, const char*, const void*, const void*, char* const*, char* const*);
void f(char* const* argv) { int fd; pidfd_spawn(&fd, argv[0], nullptr, nullptr, argv, environ); }'
plant glibc_system '__libc_system' 'extern "C" int __libc_system(const char*); void f(const char* p) { __libc_system(p); }'
# Weak declarations, which nm lists as "w", and the C library's other
# names for the same calls.
plant weak_open 'open' 'extern "C" int open(const char*, int, ...) __attribute__((weak));
int f(const char* p) { return open ? open(p, O_RDONLY) : -1; }'
plant weakref_unlink 'unlink' 'static int gone(const char*) __attribute__((weakref("unlink"))); void f(const char* p) { gone(p); }'
plant glibc_open '__open' 'extern "C" int __open(const char*, int, ...); void f(const char* p) { __open(p, O_WRONLY | O_CREAT, 0600); }'
plant glibc_open64 '__open64' 'extern "C" int __open64(const char*, int, ...); void f(const char* p) { __open64(p, O_WRONLY); }'
plant io_fopen '_IO_fopen' 'extern "C" std::FILE* _IO_fopen(const char*, const char*); void f(const char* p) { _IO_fopen(p, "w"); }'
plant setmntent 'setmntent' '#include <mntent.h>
void f(const char* p) { setmntent(p, "w"); }'
plant open_tree 'open_tree' 'extern "C" int open_tree(int, const char*, unsigned); void f(const char* p) { open_tree(AT_FDCWD, p, 0); }'
plant mq_open 'mq_open' '#include <mqueue.h>
void f(const char* p) { mq_open(p, O_CREAT | O_RDWR, 0600, nullptr); }'
plant sem_open 'sem_open' '#include <semaphore.h>
void f(const char* p) { sem_open(p, O_CREAT, 0600, 1); }'
plant shm_unlink 'shm_unlink' 'void f(const char* p) { shm_unlink(p); }'
plant shm_open 'shm_open' 'void f(const char* p) { shm_open(p, O_CREAT | O_RDWR, 0600); }'
plant mkfifo 'mkfifo' 'void f(const char* p) { mkfifo(p, 0600); }'
plant unix_bind 'bind' '#include <sys/socket.h>
#include <sys/un.h>
#include <cstring>
void f(const char* p) { sockaddr_un a{}; a.sun_family = AF_UNIX; std::strncpy(a.sun_path, p, sizeof a.sun_path - 1);
  int s = socket(AF_UNIX, SOCK_STREAM, 0); bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a); }'
# Libraries that open a path by name themselves.
plant gzopen 'gzopen' 'extern "C" void* gzopen(const char*, const char*); void f(const char* p) { gzopen(p, "wb"); }'
plant sqlite3_open_v2 'sqlite3_open_v2' 'extern "C" int sqlite3_open_v2(const char*, void**, int, const char*); void f(const char* p, void** db) { sqlite3_open_v2(p, db, 1, nullptr); }'
plant sqlite3_open 'sqlite3_open' 'extern "C" int sqlite3_open(const char*, void**); void f(const char* p, void** db) { sqlite3_open(p, db); }'
plant sqlite3_load_extension 'sqlite3_load_extension' 'extern "C" int sqlite3_load_extension(void*, const char*, const char*, char**); void f(void* db, const char* p) { sqlite3_load_extension(db, p, nullptr, nullptr); }'
plant bio_new_file 'BIO_new_file' 'extern "C" void* BIO_new_file(const char*, const char*); void f(const char* p) { BIO_new_file(p, "w"); }'
plant archive_write_disk 'archive_write_disk_new' 'extern "C" void* archive_write_disk_new(); void* f() { return archive_write_disk_new(); }'
plant ssl_verify_file 'SSL_CTX_load_verify_locations' 'extern "C" int SSL_CTX_load_verify_locations(void*, const char*, const char*); void f(void* c, const char* p) { SSL_CTX_load_verify_locations(c, p, nullptr); }'
# The kernel's copies between descriptors, which write as surely.
plant copy_file_range 'copy_file_range' 'void f(int a, int b) { copy_file_range(a, nullptr, b, nullptr, 1, 0); }'
plant sendfile 'sendfile' '#include <sys/sendfile.h>
void f(int a, int b) { sendfile(a, b, nullptr, 1); }'
plant splice 'splice' 'void f(int a, int b) { splice(a, nullptr, b, nullptr, 1, 0); }'
# The Filesystem TS's changers, as std::filesystem's.
plant experimental_copy 'std::experimental::filesystem::v1::copy_file(' '#include <experimental/filesystem>
void f(const char* p, const char* q) { std::experimental::filesystem::copy_file(p, q); }'
plant experimental_remove 'std::experimental::filesystem::v1::remove(' '#include <experimental/filesystem>
namespace efs = std::experimental::filesystem; void f(const char* p) { efs::remove(p); }'
# The working folder moved, which deciding "inside the project" keys on.
plant chdir 'chdir' 'void f(const char* p) { (void)chdir(p); }'
plant fchdir 'fchdir' 'void f(int fd) { (void)fchdir(fd); }'
plant current_path 'std::filesystem::current_path(std::filesystem::__cxx11::path const&)' 'void f(const char* p) { std::filesystem::current_path(p); }'
plant current_path_ec 'std::filesystem::current_path(std::filesystem::__cxx11::path const&, std::error_code&)' 'void f(const char* p) { std::error_code ec; std::filesystem::current_path(p, ec); }'
plant experimental_current_path 'std::experimental::filesystem::v1::current_path(' '#include <experimental/filesystem>
void f(const char* p) { std::experimental::filesystem::current_path(p); }'
# Code found by name.
plant dlsym_open 'dlsym' '#include <dlfcn.h>
typedef int (*Open)(const char*, int);
int f(const char* p) { return reinterpret_cast<Open>(dlsym(RTLD_DEFAULT, "open"))(p, O_WRONLY); }'
plant dlopen 'dlopen' '#include <dlfcn.h>
void* f(const char* p) { return dlopen(p, RTLD_NOW); }'

check_planted

# refused NAME TEXT FILE...: the check of FILE... fails, saying TEXT.
refused() {
  local name=$1 text=$2 out status
  shift 2
  planted=$((planted + 1))
  out=$("$here/scripts/check-file-changes.sh" "$@")
  status=$?
  if [ $status -ne 1 ] || ! grep -qF -- "$text" <<< "$out"; then
    echo "FAIL: $name: status $status, wanted 1 saying $text; got:"
    sed 's/^/  /' <<< "$out"
    failures=$((failures + 1))
  fi
}

# Objects nm does not read by itself: a clang -flto one (bitcode: nm sees
# its calls only through a plugin, and without one says "no symbols"),
# alone and in an archive, and a file that is no object at all. Whatever
# they call is unknown.
if command -v clang++ >/dev/null; then
  if clang++ -std=c++20 -O2 -w -flto -c "$work/weak_open.cc" -o "$work/lto.o" 2>"$work/lto.err"; then
    refused clang_lto 'lto.o: unreadable object' "$work/lto.o"
    mkdir -p "$work/ltolib" && ar rcs "$work/ltolib/libzolva_x.a" "$work/mkdir.o" "$work/lto.o" 2>/dev/null
    refused clang_lto_member 'libzolva_x.a(lto.o): unreadable object' "$work/ltolib/libzolva_x.a"
  else
    echo "FAIL: clang++ -flto does not compile:"
    sed 's/^/  /' "$work/lto.err"
    failures=$((failures + 1))
  fi
else
  echo "note: no clang++, so no bitcode object is planted"
fi
head -c 256 /dev/urandom > "$work/garbage.o"
refused garbage 'garbage.o: unreadable object' "$work/garbage.o"

# A lazy loader resolves only its own entry points by name.
mkdir -p "$work/lazy"
printf '%s\n' '#include <dlfcn.h>' \
  'void* f(void* lib) { return dlsym(lib, "archive_write_disk_new"); }' \
  'void* g(void* lib) { return dlsym(lib, "archive_read_new"); }' > "$work/lazy/extra.cc"
"$cxx" -std=c++20 -O2 -c "$work/lazy/extra.cc" -o "$work/lazy/extra.o"
ar rcs "$work/lazy/libzolva_lazyarchive.a" "$work/lazy/extra.o"
refused lazy_extra_name 'resolves "archive_write_disk_new" by name' "$work/lazy/libzolva_lazyarchive.a"
out=$("$here/scripts/check-file-changes.sh" "$work/lazy/libzolva_lazyarchive.a")
if grep -q '"archive_read_new"\|dlsym' <<< "$out"; then
  echo "FAIL: a lazy loader's own entry point, or its dlsym, was refused:"
  sed 's/^/  /' <<< "$out"
  failures=$((failures + 1))
fi
# ... wherever the name is kept: in .data, or a section of its own.
mkdir -p "$work/lazydata" "$work/lazynamed"
printf '%s\n' '#include <dlfcn.h>' \
  'char name[] = "archive_write_disk_new";' \
  'void* f(void* lib) { return dlsym(lib, name); }' > "$work/lazydata/data.cc"
printf '%s\n' '#include <dlfcn.h>' \
  '__attribute__((section(".rodata.names"))) const char name[] = "archive_read_disk_new";' \
  'void* f(void* lib) { return dlsym(lib, name); }' > "$work/lazynamed/named.cc"
"$cxx" -std=c++20 -O2 -c "$work/lazydata/data.cc" -o "$work/lazydata/data.o"
"$cxx" -std=c++20 -O2 -c "$work/lazynamed/named.cc" -o "$work/lazynamed/named.o"
ar rcs "$work/lazydata/libzolva_lazyarchive.a" "$work/lazydata/data.o"
ar rcs "$work/lazynamed/libzolva_lazyarchive.a" "$work/lazynamed/named.o"
refused lazy_name_in_data 'resolves "archive_write_disk_new" by name' "$work/lazydata/libzolva_lazyarchive.a"
refused lazy_name_in_named_section 'resolves "archive_read_disk_new" by name' "$work/lazynamed/libzolva_lazyarchive.a"
# A search of PATH is refused even in the process module.
mkdir -p "$work/proc"
ar rcs "$work/proc/libzolva_base_process.a" "$work/posix_spawnp.o" "$work/fork.o"
refused process_module_searches 'posix_spawnp (searches PATH itself' "$work/proc/libzolva_base_process.a"

# A reader of what is already open, and the file module's own archive,
# pass.
printf '%s\n' '#include <unistd.h>' 'long f(int fd, char* buf) { return read(fd, buf, 16); }' > "$work/harmless.cc"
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
ar rcs "$work/module/libzolva_platform_connection.a" "$work/grpc_channel.o"
if ! out=$("$here/scripts/check-file-changes.sh" "$work/module/libzolva_platform_connection.a"); then
  echo "FAIL: the connection's own channel maker was refused:"
  sed 's/^/  /' <<< "$out"
  failures=$((failures + 1))
fi

# What no symbol shows, read from the sources: a system call by number or
# an instruction of its own outside the file module, and the libcurl
# options that open a file by name anywhere; each planted source alone in
# a tree whose base/CMakeLists.txt names the file module.
# planted_source NAME TEXT CODE: the tree holding CODE in x/NAME.cc is
# refused, naming the file and saying TEXT.
planted_source() {
  local name=$1 text=$2 code=$3 tree="$work/src-$1"
  mkdir -p "$tree/base" "$tree/x"
  echo 'set(_file_module files.cc confined_dir.cc)' > "$tree/base/CMakeLists.txt"
  printf '%s\n' "$code" > "$tree/x/$name.cc"
  refused "source_$name" "x/$name.cc:1: " --sources "$tree" "$work/harmless.o"
  planted=$((planted - 1))
  refused "source_$name" "$text" --sources "$tree" "$work/harmless.o"
}
planted_source inline_syscall 'a system call no symbol names' \
  'long f(long n) { long r; asm volatile("syscall" : "=a"(r) : "a"(n) : "rcx", "r11", "memory"); return r; }'
planted_source gnu_asm 'a system call no symbol names' 'void f() { __asm__ __volatile__("nop"); }'
planted_source syscall_number 'a system call no symbol names' 'long f(const char* p) { return syscall(SYS_unlink, p); }'
for option in COOKIEJAR COOKIEFILE COOKIELIST HSTS ALTSVC NETRC NETRC_FILE; do
  planted_source "curl_$option" 'makes libcurl open a file by name itself' \
    "void f(CURL* h, const char* p) { curl_easy_setopt(h, CURLOPT_$option, p); }"
done
planted_source key_log 'makes libcurl open a file by name itself' 'void f(const char* p) { setenv("SSLKEYLOGFILE", p, 1); }'
# The file module may make its system call by number; words in a comment,
# and an option of libcurl that opens nothing, pass.
tree="$work/src-allowed"
mkdir -p "$tree/base" "$tree/x"
echo 'set(_file_module files.cc confined_dir.cc)' > "$tree/base/CMakeLists.txt"
printf '%s\n' 'long f(int d, const char* p) { return syscall(SYS_openat2, d, p, nullptr, 0); }' > "$tree/base/confined_dir.cc"
printf '%s\n' '// the syscall (openat2) and an asm (of old) are named here only' \
  'void f(CURL* h) { curl_easy_setopt(h, CURLOPT_HSTS_CTRL, 0L); }' > "$tree/x/words.cc"
if ! out=$("$here/scripts/check-file-changes.sh" --sources "$tree" "$work/harmless.o"); then
  echo "FAIL: the file module's system call, or words in a comment, were refused:"
  sed 's/^/  /' <<< "$out"
  failures=$((failures + 1))
fi

# A relink reads again what changed: an archive that passed, then made
# again with a refused call in it, is refused.
fake_build="$work/build"
mkdir -p "$fake_build/src/x" "$fake_build/src/CMakeFiles/zolva.dir" "$fake_build/CMakeFiles"
ar rcs "$fake_build/src/x/libzolva_x.a" "$work/harmless.o"
for round in first again; do
  out=$(ZOLVA_BUILD_DIR="$fake_build" "$here/scripts/check-file-changes.sh")
  status=$?
  want='(1 read again)'
  [ $round = again ] && want='(0 read again)'
  if [ $status -ne 0 ] || ! grep -qF "$want" <<< "$out"; then
    echo "FAIL: a clean build, $round: status $status, wanted 0 saying $want; got:"
    sed 's/^/  /' <<< "$out"
    failures=$((failures + 1))
  fi
done
rm "$fake_build/src/x/libzolva_x.a"
ar rcs "$fake_build/src/x/libzolva_x.a" "$work/harmless.o" "$work/chdir.o"
planted=$((planted + 1))
out=$(ZOLVA_BUILD_DIR="$fake_build" "$here/scripts/check-file-changes.sh")
status=$?
if [ $status -ne 1 ] || ! grep -qF 'chdir (moves the working folder' <<< "$out"; then
  echo "FAIL: a remade archive with a refused call: status $status, wanted 1 naming chdir; got:"
  sed 's/^/  /' <<< "$out"
  failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then
  echo "$failures of $planted planted forms (and the harmless ones) went wrong"
  exit 1
fi
echo "$planted planted forms refused"
