# Installs the built tree into a scratch prefix, then configures and builds the
# plugin project in sdk_consumer/ against it with find_package(vant): its own
# plugin and the guide's example (sdk/README.md), as an author outside the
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

# The guide's example, built against the installed SDK, draws when the installed
# player plays it: its fade shows the picture at alpha 1 and black at alpha 0. A
# plugin that loads but draws nothing (a wrong destination, a missing GL loader)
# gives the same black frame twice and fails here.
function(capture_fade alpha out)
  set(demo ${work}/demo-${alpha})
  file(MAKE_DIRECTORY ${demo})
  file(COPY ${work}/build/plugins/example.so ${PICTURE} DESTINATION ${demo})
  get_filename_component(picture ${PICTURE} NAME)
  file(WRITE ${demo}/vant.xml "<demo>
  <plugin file='example.so'/>
  <resource loaderfuid='texture' index='0' file='${picture}'/>
  <effect index='0' name='Fade' effectfuid='fade'>
    <parameter name='alpha' type='simplespline' rangemin='0' rangemax='1'>
      <clip start='0' length='10000'><point time='0' value='${alpha}' interpolation='hold'/></clip>
    </parameter>
  </effect>
  <node index='1' type='resource' resourceid='0'/>
  <node index='2' type='effect' effectid='0'/>
  <node index='3' type='output'/>
  <nodeconnection index='0' source='1' target='2' targetinput='image'/>
  <nodeconnection index='1' source='2' target='3' targetinput=''/>
</demo>
")
  execute_process(COMMAND ${work}/prefix/bin/zab pack ${demo} ${demo}.zab RESULT_VARIABLE result OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the installed zab could not pack the example's demo: ${result}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SDL_VIDEODRIVER=x11 LIBGL_ALWAYS_SOFTWARE=1
                          ${work}/prefix/bin/vant-player --capture ${demo}-frames --size 64x36 --fps 2
                          --duration 1000 --quiet ${demo}.zab
                  RESULT_VARIABLE result ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR NOT EXISTS ${demo}-frames/frame_000001.png)
    message(FATAL_ERROR "the installed player did not play the example (alpha ${alpha}): ${result}\n${err}")
  endif()
  file(SHA256 ${demo}-frames/frame_000001.png hash)
  set(${out} ${hash} PARENT_SCOPE)
endfunction()
capture_fade(1 shown)
capture_fade(0 hidden)
if(shown STREQUAL hidden)
  message(FATAL_ERROR "the example plugin built against the installed SDK drew nothing: alpha 1 and 0 look the same")
endif()

file(REMOVE_RECURSE ${work})
