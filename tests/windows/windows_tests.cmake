# Tests of the Windows build, run under Wine by scripts/test.sh (through
# CMAKE_CROSSCOMPILING_EMULATOR) or on Windows itself:
# - the unit tests of unit/ that need neither Qt nor POSIX, built as they are;
# - the Windows platform layer and the driver library (windows/*_test.cpp);
# - end to end (windows/e2e.sh): tolvar.exe against the build machine's
#   brisa-sim over TCP, the driver library's connection, tolvar setup on an
#   IDE folder in the Wine prefix, the update check against a local server.
set(TOLVAR_WINDOWS_UNIT_TESTS exchange_test hexedit_model_test intel_hex_test shell_text_table_test
    shell_programmer_test)
set(TOLVAR_TEST_CORE_LIBS tolvar_programmer_window tolvar_programmer_core tolvar_setup_core tolvar_common hexedit_model tolvar_platform
    GTest::gtest)
set(TOLVAR_FIXTURES ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
set(TOLVAR_TEST_DEFINITIONS TOLVAR_FIXTURES="${TOLVAR_FIXTURES}" TOLVAR_BIN_DIR="${TOLVAR_BIN_DIR}"
    TOLVAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TOLVAR_VERSION="${PROJECT_VERSION}")

# GoogleTest and the standard library parsed once for all of them.
add_library(tolvar_windows_test_pch STATIC pch/empty.cpp)
target_link_libraries(tolvar_windows_test_pch PRIVATE GTest::gtest)
target_compile_options(tolvar_windows_test_pch PRIVATE -O0 -g0)
target_compile_definitions(tolvar_windows_test_pch PRIVATE ${TOLVAR_TEST_DEFINITIONS})
target_precompile_headers(tolvar_windows_test_pch PRIVATE pch/test_pch.h)

function(tolvar_windows_test file)
  get_filename_component(name ${file} NAME_WE)
  set(target win_${name})
  add_executable(${target} ${file} $<TARGET_OBJECTS:tolvar_programmer_resources>)
  target_link_libraries(${target} PRIVATE ${TOLVAR_TEST_CORE_LIBS} GTest::gtest_main)
  target_compile_options(${target} PRIVATE -O0 -g0)
  target_compile_definitions(${target} PRIVATE ${TOLVAR_TEST_DEFINITIONS})
  target_precompile_headers(${target} REUSE_FROM tolvar_windows_test_pch)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(${target} M0Plus_Brisa)
  set_property(GLOBAL APPEND PROPERTY TOLVAR_WINDOWS_TEST_TARGETS ${target})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_PREFIX "windows." DISCOVERY_TIMEOUT 60)
endfunction()

foreach(name ${TOLVAR_WINDOWS_UNIT_TESTS})
  tolvar_windows_test(${CMAKE_CURRENT_SOURCE_DIR}/unit/${name}.cpp)
endforeach()
file(GLOB windows_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*_test.cpp)
foreach(f ${windows_tests})
  tolvar_windows_test(${f})
endforeach()

# The IDE's UV4.exe for the setup's end-to-end run.
add_executable(uv4_standin windows/uv4_standin.c windows/uv4_standin.rc)
set_target_properties(uv4_standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# End to end against a native build's brisa-sim (TOLVAR_HOST_BUILD_DIR, the
# folder of a Linux build of this tree).
set(TOLVAR_HOST_BUILD_DIR "" CACHE PATH "A native build of this tree whose brisa-sim the Windows end-to-end test uses")
if(TOLVAR_HOST_BUILD_DIR)
  add_test(NAME windows.e2e COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/e2e.sh ${CMAKE_BINARY_DIR}
                                    ${TOLVAR_HOST_BUILD_DIR} ${PROJECT_SOURCE_DIR})
  set_tests_properties(windows.e2e PROPERTIES TIMEOUT 600)
else()
  message(STATUS "Windows end-to-end test left out: TOLVAR_HOST_BUILD_DIR names no native build")
endif()
# The SetupAPI/hid.dll backend against stand-ins of hid.dll and setupapi.dll.
option(TOLVAR_WINDOWS_HID_STANDIN "Build and run the SetupAPI backend's test against the hid.dll stand-in" ON)
if(TOLVAR_WINDOWS_HID_STANDIN)
  include(${CMAKE_CURRENT_SOURCE_DIR}/win32_standin/standins.cmake)
  set_property(GLOBAL APPEND PROPERTY TOLVAR_WINDOWS_TEST_TARGETS win_hid_setupapi_test)
endif()
# Everything the Windows tests run: cmake --build . --target windows_tests
get_property(test_targets GLOBAL PROPERTY TOLVAR_WINDOWS_TEST_TARGETS)
add_custom_target(windows_tests)
add_dependencies(windows_tests ${test_targets} tolvar brisa-sim M0Plus_Brisa uv4_standin)
