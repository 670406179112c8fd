# zolva_add_subareas(): adds every sub-folder of the current folder that has
# a CMakeLists.txt, in name order, so areas land without editing parents.
function(zolva_add_subareas)
  file(GLOB _areas LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT _areas)
  foreach(_f ${_areas})
    get_filename_component(_d ${_f} DIRECTORY)
    add_subdirectory(${_d})
  endforeach()
endfunction()
