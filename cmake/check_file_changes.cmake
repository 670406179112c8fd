# cmake -DROOT=<checkout> [-DSRC=<folder to scan>] -P check_file_changes.cmake
#
# Fails on a direct file-changing call in src/ outside src/base/: every
# create, write, rename, remove, link and mode change goes through the
# base/files helpers with a confinement (files.h), so that a new writer
# cannot forget where a link may lead. Each fault names the call and its
# file:line. Tests and benchmarks lie outside src/ and keep theirs.
cmake_minimum_required(VERSION 3.20)
if(NOT ROOT)
  message(FATAL_ERROR "check_file_changes.cmake: -DROOT=<checkout> is required")
endif()
if(NOT SRC)
  set(SRC ${ROOT}/src)
endif()

# <what the call is>|<regex>, matched against each line with its comment
# cut off. The C library's names are matched after a character that cannot
# end an identifier or a member access, or after "::".
set(_b "(^|[^A-Za-z0-9_.>])")
set(_calls
  "std::ofstream or std::fstream|std::(w?ofstream|w?fstream|basic_ofstream|basic_fstream)[^A-Za-z_]"
  "std::filesystem change|(fs|filesystem)::(create_directory|create_directories|create_symlink|create_directory_symlink|create_hard_link|copy|copy_file|copy_symlink|remove|remove_all|rename|permissions|resize_file)[ \t]*\\("
  "std::filesystem::last_write_time set|(fs|filesystem)::last_write_time[ \t]*\\([^,)]*,"
  "std::rename|std::rename[ \t]*\\("
  "std::remove of a file (one argument)|std::remove[ \t]*\\([^,()]*(\\(\\))?[^,()]*\\)"
  "temporary file or folder|${_b}(::)?(mkdtemp|mkstemp|mkstemps|mkostemp|mkostemps|tmpfile|tmpnam)[ \t]*\\("
  "mode or owner change|${_b}(::)?(fchmod|fchmodat|lchmod|fchown|fchownat|lchown)[ \t]*\\(|::(chmod|chown)[ \t]*\\("
  "rename|${_b}(::)?(renameat|renameat2)[ \t]*\\(|::rename[ \t]*\\("
  "removal|${_b}(::)?(unlinkat)[ \t]*\\(|::(unlink|rmdir)[ \t]*\\(|(^|[^A-Za-z0-9_])::remove[ \t]*\\("
  "folder creation|${_b}(::)?(mkdirat|mkfifo|mkfifoat|mknod|mknodat)[ \t]*\\(|::mkdir[ \t]*\\("
  "link creation|${_b}(::)?(symlinkat|linkat)[ \t]*\\(|::(symlink|link)[ \t]*\\("
  "truncation|${_b}(::)?(ftruncate|truncate64|ftruncate64)[ \t]*\\(|::truncate[ \t]*\\("
  "time stamp change|${_b}(::)?(utimensat|futimens|futimes|lutimes)[ \t]*\\(|::(utime|utimes)[ \t]*\\("
  "O_CREAT|(^|[^A-Za-z0-9_])O_CREAT([^A-Za-z0-9_]|$)"
  "open for truncating or appending|${_b}(::)?(open|openat|creat)[ \t]*\\(.*O_(TRUNC|APPEND)"
  "fopen for writing|${_b}(::)?(fopen|freopen|fdopen)[ \t]*\\(.*\"[^\"]*[wa+][^\"]*\""
  "a child's file opened by posix_spawn|posix_spawn_file_actions_addopen"
  "the unconfined folder step|files::MkdirAll[ \t]*\\("
)

# A first look for the words the calls hold (CMake's regular expressions
# take ten groups at most, too few for every call in one): most files
# change nothing.
set(_any "(fstream|create_|copy|remove|rename|permissions|resize_file|last_write_time|mk|tmp|chmod|chown|unlink|rmdir|link|truncate|utime|O_CREAT|O_TRUNC|O_APPEND|open|posix_spawn_file_actions_addopen|MkdirAll)")

file(GLOB_RECURSE _sources ${SRC}/*.cc ${SRC}/*.h ${SRC}/*.cpp ${SRC}/*.hpp)
list(FILTER _sources EXCLUDE REGEX "^${SRC}/base/")
set(_faults "")
foreach(f IN LISTS _sources)
  file(READ ${f} text)
  if(NOT text MATCHES "${_any}")
    continue()
  endif()
  # A line list that survives CMake's list rules: ";" and brackets are
  # kept out of the elements.
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  file(RELATIVE_PATH rel ${ROOT} ${f})
  set(n 0)
  set(inBlock FALSE)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    # Comments say nothing the build runs: a line comment (a "//" after
    # a ":" is a URL's), a block comment's lines.
    if(inBlock)
      if(NOT line MATCHES "\\*/")
        continue()
      endif()
      string(REGEX REPLACE "^.*\\*/" "" line "${line}")
      set(inBlock FALSE)
    endif()
    string(REGEX REPLACE "/\\*.*\\*/" "" line "${line}")
    if(line MATCHES "/\\*")
      string(REGEX REPLACE "/\\*.*$" "" line "${line}")
      set(inBlock TRUE)
    endif()
    string(REGEX REPLACE "(^|[^:])//.*$" "\\1" line "${line}")
    if(NOT line MATCHES "${_any}")
      continue()
    endif()
    foreach(c IN LISTS _calls)
      string(FIND "${c}" "|" bar)
      string(SUBSTRING "${c}" 0 ${bar} what)
      math(EXPR from "${bar} + 1")
      string(SUBSTRING "${c}" ${from} -1 rx)
      if(line MATCHES "${rx}")
        string(STRIP "${line}" shown)
        string(REPLACE "<semicolon>" "\\;" shown "${shown}")
        string(REPLACE "<open>" "[" shown "${shown}")
        string(REPLACE "<close>" "]" shown "${shown}")
        list(APPEND _faults "${rel}:${n}: ${what}: ${shown}")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()

if(_faults)
  list(LENGTH _faults count)
  list(JOIN _faults "\n  " shown)
  message(FATAL_ERROR "${count} direct file-changing calls outside src/base/ (use the base/files helpers, "
                      "which take a confinement):\n  ${shown}")
endif()
message(STATUS "file changes: every one through base/files")
