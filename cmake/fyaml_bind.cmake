# cmake -DIN=archive -DOUT=archive -DSYMS=file -DOBJCOPY=path -DNM=path -P
# fyaml_bind.cmake: copies libfyaml's archive with its allocation calls bound
# to the read's arena (cmake/fyaml.cmake), and fails when the copy still
# calls a function of the C library that hands out or takes back heap
# memory: the arena would not hold all the library keeps.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJCOPY} --redefine-syms=${SYMS} ${IN} ${OUT}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objcopy could not bind ${IN}")
endif()
execute_process(COMMAND ${NM} -u --format=just-symbols ${OUT}.tmp OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm could not read ${OUT}.tmp")
endif()
string(REGEX MATCHALL "[^\n]+" undefined "${undefined}")
set(heap malloc calloc realloc reallocarray free strdup strndup asprintf vasprintf __asprintf_chk __vasprintf_chk
    __strdup __strndup memalign posix_memalign aligned_alloc valloc pvalloc getline getdelim open_memstream
    realpath canonicalize_file_name tempnam get_current_dir_name scandir wordexp glob)
foreach(name ${heap})
  if(name IN_LIST undefined)
    message(FATAL_ERROR "${IN} calls ${name}, which the YAML read's arena does not take (cmake/fyaml.syms)")
  endif()
endforeach()
file(RENAME ${OUT}.tmp ${OUT})
