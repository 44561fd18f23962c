# Included at the end of project(vant) by fuzz/run.sh (CMAKE_PROJECT_vant_INCLUDE)
# when the top-level CMakeLists.txt does not add fuzz/ itself: reads the fuzz
# targets once the top-level directory is fully read, so that libvant exists.
if(VANT_FUZZ)
  # Deferred arguments are expanded when the call runs: fix the path now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL include [[${CMAKE_CURRENT_LIST_DIR}/targets.cmake]])")
endif()
