# The stand-ins for hid.dll and setupapi.dll and the test of the SetupAPI
# backend that runs against them, for the Windows build's tests (include this
# file from the Windows test list). The test program lies beside the two
# DLLs, so that Wine loads them in place of its own (WINEDLLOVERRIDES
# hid,setupapi=n,b); its simulator runs in the test on a loopback TCP port.
# The stand-in's devices are named pipes, whose names the whole Wine prefix
# shares, so these tests run one at a time.
set(standin_dir ${CMAKE_BINARY_DIR}/tests/hid-standin)
add_library(hid_standin SHARED ${CMAKE_CURRENT_LIST_DIR}/hid_standin.cpp ${PROJECT_SOURCE_DIR}/platform/hid_sim_wire.cpp
            ${PROJECT_SOURCE_DIR}/platform/stream_socket.cpp ${PROJECT_SOURCE_DIR}/platform/win32/stream_socket.cpp
            ${PROJECT_SOURCE_DIR}/platform/errors.cpp)
target_include_directories(hid_standin PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(hid_standin PRIVATE ws2_32)
set_target_properties(hid_standin PROPERTIES OUTPUT_NAME hid PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${standin_dir}
                      ARCHIVE_OUTPUT_DIRECTORY ${standin_dir})
add_library(setupapi_standin SHARED ${CMAKE_CURRENT_LIST_DIR}/setupapi_standin.cpp)
target_link_libraries(setupapi_standin PRIVATE hid_standin)
set_target_properties(setupapi_standin PROPERTIES OUTPUT_NAME setupapi PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${standin_dir})

add_executable(win_hid_setupapi_test ${CMAKE_CURRENT_LIST_DIR}/hid_setupapi_test.cpp)
target_include_directories(win_hid_setupapi_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(win_hid_setupapi_test PRIVATE brisa_sim_core tolvar_platform GTest::gtest GTest::gtest_main)
set_target_properties(win_hid_setupapi_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${standin_dir})
add_dependencies(win_hid_setupapi_test hid_standin setupapi_standin)
gtest_discover_tests(win_hid_setupapi_test DISCOVERY_MODE PRE_TEST TEST_PREFIX "windows." DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "WINEDLLOVERRIDES=hid,setupapi=n,b" RUN_SERIAL TRUE)
