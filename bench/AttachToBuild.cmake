# Adds the benchmarks to a build of a tree whose top-level CMakeLists.txt does
# not add bench/ itself: run.sh passes it as CMAKE_PROJECT_vant_INCLUDE, and it
# reads bench/CMakeLists.txt once the top level has been processed.
set(VANT_BENCH_LISTS ${CMAKE_CURRENT_LIST_DIR}/CMakeLists.txt)
cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL include \"${VANT_BENCH_LISTS}\")")
