# The fuzz targets themselves; read by fuzz/CMakeLists.txt, or by fuzz/attach.cmake
# when the top-level CMakeLists.txt does not add fuzz/.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "VANT_FUZZ needs clang (libFuzzer); the fuzz targets are not built")
  return()
endif()
if(NOT VANT_SANITIZE)
  message(WARNING "VANT_FUZZ without VANT_SANITIZE: the fuzz targets find crashes only, not memory faults")
endif()

# Coverage feedback for everything the targets reach in libvant.
target_compile_options(vant PRIVATE -fsanitize=fuzzer-no-link)

set(VANT_FUZZ_TARGETS fuzz_archive fuzz_xml fuzz_image fuzz_pipeline)
foreach(target ${VANT_FUZZ_TARGETS})
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${target} PRIVATE ${STB_INCLUDE_DIR})
  target_link_libraries(${target} PRIVATE vant)
endforeach()

# The seed corpora, made with our own archive writer and file builders.
add_executable(fuzz_make_seeds ${CMAKE_CURRENT_LIST_DIR}/make_seeds.cpp)
target_include_directories(fuzz_make_seeds PRIVATE ${STB_INCLUDE_DIR})
target_link_libraries(fuzz_make_seeds PRIVATE vant)

# stb_image_write's JPEG writer shifts negative values; the files it makes here
# are fixed inputs, not code under test.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/make_seeds.cpp ${CMAKE_CURRENT_LIST_DIR}/fuzz_pipeline.cpp
  TARGET_DIRECTORY fuzz_make_seeds fuzz_pipeline PROPERTIES COMPILE_OPTIONS -fno-sanitize=shift)

add_custom_target(vant_fuzz DEPENDS ${VANT_FUZZ_TARGETS} fuzz_make_seeds)
