# verdane_add_subdirs(<dir>...): adds each folder that has a CMakeLists.txt,
# so a program's parts join the build as their code lands.
function(verdane_add_subdirs)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
