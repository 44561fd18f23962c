# Installs the built tree into a scratch prefix, then configures and builds the
# plugin project in sdk_consumer/ against it with find_package(vant): its own
# plugin and the guide's example (plugin/README.md), as an author outside the
# tree builds them.
set(work ${BUILD_DIR}/sdk-install-test)
file(REMOVE_RECURSE ${work})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${work}/prefix
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
# The programs come along; of the headers, only the SDK's (a plugin cannot
# reach the engine's).
foreach(file bin/vant-player bin/zab include/vant/plugin/vantPlugin.h include/vant/plugin/vantDraw.h
             include/vant/app/vantErrorLog.h)
  if(NOT EXISTS ${work}/prefix/${file})
    message(FATAL_ERROR "cmake --install did not install ${file}")
  endif()
endforeach()
foreach(file include/vant/engine/vantDemo.h include/vant/app/vantRunDemo.h include/vant/platform/system/vantLibrary.h)
  if(EXISTS ${work}/prefix/${file})
    message(FATAL_ERROR "cmake --install installed ${file}, which is not part of the SDK")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${work}/build -DCMAKE_PREFIX_PATH=${work}/prefix
                        -DVANT_EXAMPLE=${EXAMPLE}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the plugin project failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${work}/build RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS ${work}/build/plugins/consumer.so OR NOT EXISTS ${work}/build/plugins/example.so)
  message(FATAL_ERROR "building the plugin against the installed SDK failed: ${result}")
endif()
file(REMOVE_RECURSE ${work})
