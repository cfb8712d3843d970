# The Windows package: one folder with the programs, the driver library and
# the README's Windows section, as a ZIP archive (cpack -G ZIP) and an
# installer (cpack -G NSIS). Everything runs from its own folder, as the
# programs find the library beside them.
install(TARGETS tolvar brisa-sim M0Plus_Brisa
        RUNTIME DESTINATION . COMPONENT cli
        LIBRARY DESTINATION . COMPONENT cli)
# The two programs and the hex view library with what Qt needs beside them:
# its libraries, MinGW's run-time libraries that Qt's are linked against (our
# own files carry theirs inside), and the platform plugin that draws on
# Windows. Nothing of Qt's for tests (QtTest, the offscreen platform).
if(TOLVAR_WITH_QT)
  install(TARGETS Tolvar_Programmer TolvarSetup HexEdit
          RUNTIME DESTINATION . COMPONENT gui
          LIBRARY DESTINATION . COMPONENT gui)
  install(FILES ${TOLVAR_QT_MINGW_RUNTIME} DESTINATION . COMPONENT gui)
  install(FILES ${TOLVAR_QT_MINGW_PLATFORM_PLUGINS} DESTINATION platforms COMPONENT gui)
endif()
# The README's Windows section, with Windows line ends.
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(REGEX MATCH "\n## Windows\n.*" windows_section "${readme}")
string(REGEX REPLACE "\n## [^W#][^\n]*\n.*$" "\n" windows_section "${windows_section}")
if(NOT windows_section)
  message(FATAL_ERROR "README.md has no \"## Windows\" section for the Windows package")
endif()
string(STRIP "${windows_section}" windows_section)
string(REPLACE "\n" "\r\n" windows_section "# Tolvar ${PROJECT_VERSION} for Windows\n\n${windows_section}\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/README-Windows.txt "${windows_section}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REPLACE "\n" "\r\n" license "${license}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt "${license}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README-Windows.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
        DESTINATION . COMPONENT cli)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Tolvar)
set(CPACK_PACKAGE_VENDOR "The Tolvar authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(TOLVAR_WITH_QT)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "In-circuit programmer, IDE setup, command line, simulated adapter and driver library for ZR32K1 parts")
else()
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Command-line programmer, simulated adapter and driver library for ZR32K1 parts")
endif()
set(CPACK_PACKAGE_FILE_NAME Tolvar-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tolvar)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt)
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_NSIS_DISPLAY_NAME "Tolvar ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "Tolvar")
set(CPACK_NSIS_MODIFY_PATH ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
if(TOLVAR_WITH_QT)
  # Start-menu entries of the installer.
  set(CPACK_PACKAGE_EXECUTABLES Tolvar_Programmer "Tolvar Programmer" TolvarSetup "Tolvar Setup")
endif()
# A 64-bit installer for 64-bit programs (NSIS's amd64 stubs, through
# makensis-amd64.sh), installing into the 64-bit program folder. Debian's
# makensis runs on the build machine.
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
find_program(TOLVAR_MAKENSIS makensis)
if(TOLVAR_MAKENSIS)
  set(CPACK_NSIS_EXECUTABLE ${CMAKE_CURRENT_SOURCE_DIR}/makensis-amd64.sh)
endif()
include(CPack)
