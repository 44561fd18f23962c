# vant_layer(NAME OBJECT|STATIC|INTERFACE [USES layer...] [FOLDERS folder...]
#            [SOURCES file...] [ELSEWHERE file...] [ENTRY file...] [LINKS library...])
#
# Declares one layer of the code as the target vant_NAME built from SOURCES
# (paths relative to the top of the tree). USES names the layers below it whose
# headers and code it may use, and is the only way a layer gets them: a layer
# that is not named cannot be linked, and tests/layers refuses an #include of
# its headers. ENTRY lists files of the layer that another target builds (a
# program's main). LINKS are third-party libraries, private to the layer.
#
# FOLDERS are the folders whose files are this layer's (with their subfolders;
# the deepest folder named wins): tests/layers refuses a file of one of them
# that the layer does not list, and a file the layer lists from a folder that is
# another layer's. A folder that several layers name (app/) holds files of each,
# and the lists say which. ELSEWHERE names the few sources of the layer that are
# kept in another layer's folder on purpose; they are built like SOURCES.
#
# OBJECT layers go into libvant; a STATIC layer that uses one of them links
# libvant instead, so that the program and its plugins share one copy.
function(vant_layer name kind)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "USES;FOLDERS;SOURCES;ELSEWHERE;ENTRY;LINKS")
  set(target vant_${name})
  list(APPEND arg_SOURCES ${arg_ELSEWHERE})
  list(TRANSFORM arg_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  if(kind STREQUAL "INTERFACE")
    # Headers only: their consumers compile them.
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  else()
    add_library(${target} ${kind} ${sources})
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>)
  set(uses_libvant FALSE)
  foreach(used ${arg_USES})
    if(NOT TARGET vant_${used})
      message(FATAL_ERROR "layer ${name} uses ${used}, which is not declared before it")
    endif()
    get_property(in_libvant TARGET vant_${used} PROPERTY VANT_IN_LIBVANT)
    if(in_libvant AND NOT kind STREQUAL "OBJECT" AND NOT kind STREQUAL "INTERFACE")
      set(uses_libvant TRUE)
    else()
      target_link_libraries(${target} ${scope} vant_${used})
    endif()
  endforeach()
  if(uses_libvant)
    target_link_libraries(${target} ${scope} vant)
  endif()
  if(arg_LINKS)
    if(kind STREQUAL "INTERFACE")
      target_link_libraries(${target} INTERFACE ${arg_LINKS})
    else()
      target_link_libraries(${target} PRIVATE ${arg_LINKS})
    endif()
  endif()
  if(kind STREQUAL "OBJECT")
    set_property(TARGET ${target} PROPERTY VANT_IN_LIBVANT TRUE)
  endif()

  # The table tests/layers reads: one line per layer,
  # "name|used layers|files|folders|files kept elsewhere".
  list(JOIN arg_USES " " uses)
  list(JOIN arg_SOURCES " " files)
  list(JOIN arg_ENTRY " " entry)
  list(JOIN arg_FOLDERS " " folders)
  list(JOIN arg_ELSEWHERE " " elsewhere)
  set_property(GLOBAL APPEND PROPERTY VANT_LAYER_TABLE "${name}|${uses}|${files} ${entry}|${folders}|${elsewhere}")
endfunction()

# Writes the table of layers for tests/layers.
function(vant_write_layer_table file)
  get_property(table GLOBAL PROPERTY VANT_LAYER_TABLE)
  list(JOIN table "\n" text)
  file(WRITE ${file} "${text}\n")
endfunction()
