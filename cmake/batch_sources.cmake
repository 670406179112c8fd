# zolva_batch_sources(<out> <dir> <stem> <size> [INTRO <text>] EACH <text>
#                     FILES <files>...)
#
# Writes sources <dir>/<stem>_0.cc, <stem>_1.cc, ... that include <size> of
# the files each, so that one compiler process parses the headers they share
# once; <out> names the list of them. A batch starts with INTRO, and EACH is
# written for every file with @file@ (its path), @name@ (its file name up to
# the first dot) and @item@ (its place among the files, from 1) put in: the
# #include, and the renames that keep one file's names from meeting
# another's.
function(zolva_batch_sources out dir stem size)
  cmake_parse_arguments(B "" "INTRO;EACH" "FILES" ${ARGN})
  set(files ${B_FILES})
  set(batches)
  set(batch 0)
  set(item 0)
  list(LENGTH files left)
  while(left GREATER 0)
    set(content "${B_INTRO}")
    set(n 0)
    while(left GREATER 0 AND n LESS size)
      list(POP_FRONT files f)
      math(EXPR left "${left} - 1")
      math(EXPR n "${n} + 1")
      math(EXPR item "${item} + 1")
      get_filename_component(name ${f} NAME_WE)
      string(REPLACE "@file@" "${f}" each "${B_EACH}")
      string(REPLACE "@name@" "${name}" each "${each}")
      string(REPLACE "@item@" "${item}" each "${each}")
      string(APPEND content "${each}")
    endwhile()
    set(path ${dir}/${stem}_${batch}.cc)
    file(GENERATE OUTPUT ${path} CONTENT "${content}")
    list(APPEND batches ${path})
    math(EXPR batch "${batch} + 1")
  endwhile()
  set(${out} ${batches} PARENT_SCOPE)
endfunction()
