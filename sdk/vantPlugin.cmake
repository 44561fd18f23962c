# vant_add_plugin(NAME SOURCES...)
#
# Builds a vant plugin: a shared module NAME.so linked against the SDK (libvant,
# the plugin headers and libepoxy for OpenGL), written to <build>/plugins/. Works
# inside the vant tree and, after `cmake --install`, in any project that called
# find_package(vant).
function(vant_add_plugin name)
  if(NOT ARGN)
    message(FATAL_ERROR "vant_add_plugin(${name}): no sources given")
  endif()
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE vant::sdk)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_STANDARD 17
    CXX_STANDARD_REQUIRED ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins)
endfunction()
