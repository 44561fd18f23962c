# Fails when the program loads a library of the layers above the foundation:
# libvant itself, SDL, OpenGL and its loaders, sound, X, Wayland or GTK.
#
#   cmake -DPROGRAM=<program> -P check_links.cmake
#
# ldd lists what the dynamic linker loads at start, the libraries' own
# dependencies included, so a forbidden library pulled in by an allowed one
# is caught as well.
cmake_minimum_required(VERSION 3.20)
# Without LD_PRELOAD: ldd lists preloaded libraries too, and the sanitizer
# suite preloads Mesa's driver (and with it libdrm and libxcb) into every test.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_PRELOAD ldd ${PROGRAM} OUTPUT_VARIABLE loaded ERROR_VARIABLE problem RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed (${status}): ${problem}")
endif()
set(forbidden "libvant|SDL|libGL|libEGL|libOpenGL|libGLX|libepoxy|libdrm|libgbm|asound|pulse|sndfile|pipewire|jack|libX|libxcb|wayland|gtk|gdk")
string(REPLACE "\n" ";" lines "${loaded}")
set(found)
foreach(line ${lines})
  string(STRIP "${line}" line)
  string(REGEX REPLACE "^([^ ]+).*" "\\1" library "${line}")
  if(library MATCHES "(${forbidden})")
    list(APPEND found ${library})
  endif()
endforeach()
if(found)
  list(JOIN found ", " names)
  message(FATAL_ERROR "${PROGRAM} loads ${names}")
endif()
list(LENGTH lines count)
message(STATUS "${PROGRAM} loads ${count} libraries, none above the foundation")
