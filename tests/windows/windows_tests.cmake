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

# The widget tests of ui/, built as they are against Qt for MinGW and run
# under Wine with Qt's offscreen platform. Wine passes a Windows program no
# QT_* variable, only WINE-prefixed ones without their prefix; the offscreen
# platform finds its faces in one font folder of the build (tests/fonts:
# Wine's Tahoma, the Liberation faces that stand in for Arial and "Courier
# New" (platform/qt/dialog_fonts.h), DejaVu for the fixed face).
if(TOLVAR_WITH_QT)
  set(font_dir ${CMAKE_BINARY_DIR}/tests/fonts)
  file(MAKE_DIRECTORY ${font_dir})
  file(GLOB faces /usr/share/wine/fonts/tahoma*.ttf /usr/share/fonts/truetype/liberation/Liberation*.ttf
       /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf)
  foreach(face ${faces})
    get_filename_component(name ${face} NAME)
    file(CREATE_LINK ${face} ${font_dir}/${name} SYMBOLIC)
  endforeach()
  set(TOLVAR_WINDOWS_UI_ENVIRONMENT "WINEQT_QPA_PLATFORM=offscreen" "WINEQT_FORCE_STDERR_LOGGING=1"
      "WINEQT_QPA_FONTDIR=Z:${font_dir}" "TOLVAR_TEST_SIM_TRANSPORT=tcp")

  add_library(tolvar_windows_ui_test_pch STATIC pch/empty.cpp)
  target_link_libraries(tolvar_windows_ui_test_pch PRIVATE GTest::gtest tolvar_programmer_ui tolvar_setup_ui Qt6::Test)
  target_compile_options(tolvar_windows_ui_test_pch PRIVATE -O0 -g0)
  target_compile_definitions(tolvar_windows_ui_test_pch PRIVATE ${TOLVAR_TEST_DEFINITIONS})
  target_precompile_headers(tolvar_windows_ui_test_pch PRIVATE pch/ui_test_pch.h)
  file(GLOB ui_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*_test.cpp)
  foreach(file ${ui_tests})
    get_filename_component(name ${file} NAME_WE)
    set(target win_ui_${name})
    add_executable(${target} ${file} $<TARGET_OBJECTS:tolvar_programmer_resources>)
    set_target_properties(${target} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${TOLVAR_TEST_CORE_LIBS} brisa_sim_core tolvar_programmer_ui tolvar_setup_ui
                          Qt6::Test GTest::gtest_main)
    target_compile_options(${target} PRIVATE -O0 -g0)
    target_compile_definitions(${target} PRIVATE ${TOLVAR_TEST_DEFINITIONS})
    target_precompile_headers(${target} REUSE_FROM tolvar_windows_ui_test_pch)
    add_dependencies(${target} M0Plus_Brisa HexEdit)
    tolvar_qt_mingw_runtime(${target} ${CMAKE_BINARY_DIR}/tests)
    set_property(GLOBAL APPEND PROPERTY TOLVAR_WINDOWS_TEST_TARGETS ${target})
    # The variables go to Wine on its command line, for the discovery too.
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
                            "env;${TOLVAR_WINDOWS_UI_ENVIRONMENT};${CMAKE_CROSSCOMPILING_EMULATOR}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_PREFIX "windows.ui." DISCOVERY_TIMEOUT 60)
  endforeach()
endif()

# The IDE's UV4.exe for the setup's end-to-end run (it also runs a Tools-menu
# entry), and a keyboard for the programmer's window there.
add_executable(uv4_standin windows/uv4_standin.c windows/uv4_standin.rc)
add_executable(press_default windows/press_default.c)
foreach(target uv4_standin press_default)
  target_link_options(${target} PRIVATE -municode)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endforeach()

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
# The ZIP archive and the installer, with the two programs.
if(TOLVAR_WITH_QT)
  add_test(NAME windows.package COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(windows.package PROPERTIES TIMEOUT 600)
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
add_dependencies(windows_tests ${test_targets} tolvar brisa-sim M0Plus_Brisa uv4_standin press_default)
if(TOLVAR_WITH_QT)
  add_dependencies(windows_tests Tolvar_Programmer TolvarSetup HexEdit)
endif()
