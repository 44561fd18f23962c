# Installs the built tree into a scratch prefix, then configures and builds the
# plugin project in sdk_consumer/ against it with find_package(vant).
set(work ${BUILD_DIR}/sdk-install-test)
file(REMOVE_RECURSE ${work})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${work}/prefix
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${work}/build -DCMAKE_PREFIX_PATH=${work}/prefix
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the plugin project failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${work}/build RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS ${work}/build/plugins/consumer.so)
  message(FATAL_ERROR "building the plugin against the installed SDK failed: ${result}")
endif()
file(REMOVE_RECURSE ${work})
