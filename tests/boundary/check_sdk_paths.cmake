# Installs the SDK (component dev) of the build into a scratch prefix and checks
# that every header of a frozen face is installed at the path plugins built for
# it include: whatever folder the tree keeps a header in, the install maps it
# back.
#
#   cmake -DBUILD_DIR=<build> -DFROZEN=<face>/include/vant -DWORK=<scratch> -P check_sdk_paths.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component dev --prefix ${WORK}
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install --component dev failed: ${result}\n${err}")
endif()
file(GLOB_RECURSE frozen RELATIVE ${FROZEN} ${FROZEN}/*.h)
if(NOT frozen)
  message(FATAL_ERROR "no headers in ${FROZEN}")
endif()
set(missing)
foreach(header ${frozen})
  if(NOT EXISTS ${WORK}/include/vant/${header})
    string(APPEND missing "  ${header}\n")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(missing)
  message(FATAL_ERROR "the installed SDK lacks headers that plugins built for it include:\n${missing}")
endif()
list(LENGTH frozen count)
message(STATUS "all ${count} headers of the frozen SDK are installed at their paths")
