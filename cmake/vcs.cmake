# zolva_vcs_record(<revision> <modified> <time>): what git says of the source
# tree at configure time: the commit, "true"/"false" for uncommitted changes
# to tracked files, and the commit time in UTC as 2006-01-02T15:04:05. All
# three are empty outside a git checkout (or without git). The program
# reports them where the build was given no metadata of its own.
function(zolva_vcs_record revision modified time)
  set(rev "")
  set(mod "")
  set(when "")
  find_program(ZOLVA_GIT git)
  if(ZOLVA_GIT)
    execute_process(COMMAND ${ZOLVA_GIT} -C ${CMAKE_SOURCE_DIR} rev-parse --verify -q HEAD
      OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
      set(rev ${out})
      execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
        ${ZOLVA_GIT} -C ${CMAKE_SOURCE_DIR} log -1 --format=%cd --date=format-local:%Y-%m-%dT%H:%M:%S
        OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(rc EQUAL 0)
        set(when ${out})
      endif()
      execute_process(COMMAND ${ZOLVA_GIT} -C ${CMAKE_SOURCE_DIR} status --porcelain --untracked-files=no
        OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET)
      if(rc EQUAL 0)
        if(out STREQUAL "")
          set(mod "false")
        else()
          set(mod "true")
        endif()
      endif()
    endif()
  endif()
  set(${revision} "${rev}" PARENT_SCOPE)
  set(${modified} "${mod}" PARENT_SCOPE)
  set(${time} "${when}" PARENT_SCOPE)
endfunction()
