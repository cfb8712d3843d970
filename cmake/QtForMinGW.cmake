# Qt for the Windows build: Qt 6.4.2 qtbase cross-built with MinGW-w64 (posix
# threads), kept as an archive beside the tree (../shared/toolchains) and
# unpacked once into the user's cache folder. Its moc, rcc and uic are the
# build machine's Qt of the same version (QT_HOST_PATH=/usr, Debian's
# qt6-base-dev-tools).
#
# Included by the top CMakeLists.txt of a Windows build, it sets
# TOLVAR_QT_MINGW_PREFIX to the unpacked Qt (empty when there is none) and
# puts it on the find paths. Run as a script, it only unpacks:
#   cmake -DTOLVAR_SOURCE_DIR=<tree> -P cmake/QtForMinGW.cmake
#
# Where the archive is looked for, first found wins:
#   - TOLVAR_QT_MINGW_ARCHIVE (a CMake or environment variable naming the file);
#   - ../shared/toolchains beside the checkout;
#   - ../shared/toolchains beside the repository this checkout was cloned
#     from (git config remote.origin.url), as a clone made in a temporary
#     folder has no such neighbour.
# A Qt prefix given by the user (TOLVAR_QT_MINGW_PREFIX) is taken as it is.
set(TOLVAR_QT_MINGW_NAME qt6.4.2-mingw-w64-x86_64)

function(tolvar_qt_mingw_archive source_dir out)
  set(candidates)
  if(DEFINED TOLVAR_QT_MINGW_ARCHIVE AND TOLVAR_QT_MINGW_ARCHIVE)
    list(APPEND candidates ${TOLVAR_QT_MINGW_ARCHIVE})
  elseif(DEFINED ENV{TOLVAR_QT_MINGW_ARCHIVE} AND NOT "$ENV{TOLVAR_QT_MINGW_ARCHIVE}" STREQUAL "")
    list(APPEND candidates $ENV{TOLVAR_QT_MINGW_ARCHIVE})
  endif()
  list(APPEND candidates ${source_dir}/../shared/toolchains/${TOLVAR_QT_MINGW_NAME}.tar.zst)
  find_program(tolvar_git git)
  if(tolvar_git)
    execute_process(COMMAND ${tolvar_git} -C ${source_dir} config remote.origin.url
                    OUTPUT_VARIABLE origin OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
    if(status EQUAL 0 AND origin)
      string(REGEX REPLACE "^file://" "" origin "${origin}")
      if(IS_DIRECTORY "${origin}")
        list(APPEND candidates ${origin}/../shared/toolchains/${TOLVAR_QT_MINGW_NAME}.tar.zst)
      endif()
    endif()
  endif()
  foreach(candidate ${candidates})
    if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
      get_filename_component(candidate "${candidate}" REALPATH)
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The cache folder: ${XDG_CACHE_HOME:-$HOME/.cache}/tolvar/<archive's name>.
function(tolvar_qt_mingw_cache_dir out)
  if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
    set(cache "$ENV{XDG_CACHE_HOME}")
  else()
    set(cache "$ENV{HOME}/.cache")
  endif()
  set(${out} "${cache}/tolvar/${TOLVAR_QT_MINGW_NAME}" PARENT_SCOPE)
endfunction()

# Unpacks ARCHIVE into DIR unless DIR already holds it (a stamp names the
# archive's size and time); into a private folder first and then renamed, so
# that builds configuring at the same time never see half of it.
function(tolvar_qt_mingw_unpack archive dir out)
  file(SIZE "${archive}" size)
  file(TIMESTAMP "${archive}" time "%Y%m%d%H%M%S" UTC)
  set(stamp "${size} ${time}")
  set(prefix "${dir}/qt6-mingw")
  if(EXISTS "${dir}/stamp")
    file(READ "${dir}/stamp" have)
    if(have STREQUAL stamp AND EXISTS "${prefix}/lib/cmake/Qt6/Qt6Config.cmake")
      set(${out} "${prefix}" PARENT_SCOPE)
      return()
    endif()
  endif()
  message(STATUS "Unpacking ${archive} into ${dir}")
  string(RANDOM LENGTH 8 nonce)
  set(work "${dir}.unpack-${nonce}")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${archive}" WORKING_DIRECTORY "${work}"
                  RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0 OR NOT EXISTS "${work}/qt6-mingw/lib/cmake/Qt6/Qt6Config.cmake")
    file(REMOVE_RECURSE "${work}")
    message(WARNING "${archive} could not be unpacked (${status}): ${error}")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  file(WRITE "${work}/stamp" "${stamp}")
  # Another configure may have finished first: its folder is as good as ours.
  if(EXISTS "${dir}/stamp")
    file(READ "${dir}/stamp" have)
    if(have STREQUAL stamp)
      file(REMOVE_RECURSE "${work}")
      set(${out} "${prefix}" PARENT_SCOPE)
      return()
    endif()
    file(REMOVE_RECURSE "${dir}")
  endif()
  file(RENAME "${work}" "${dir}" RESULT status)
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE "${work}")
  endif()
  if(EXISTS "${prefix}/lib/cmake/Qt6/Qt6Config.cmake")
    set(${out} "${prefix}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(tolvar_qt_mingw_locate source_dir out)
  tolvar_qt_mingw_cache_dir(dir)
  tolvar_qt_mingw_archive("${source_dir}" archive)
  if(archive)
    tolvar_qt_mingw_unpack("${archive}" "${dir}" prefix)
  elseif(EXISTS "${dir}/qt6-mingw/lib/cmake/Qt6/Qt6Config.cmake")
    set(prefix "${dir}/qt6-mingw")  # unpacked before; the archive has gone since
  else()
    set(prefix "")
  endif()
  set(${out} "${prefix}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT TOLVAR_SOURCE_DIR)
    get_filename_component(TOLVAR_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  endif()
  tolvar_qt_mingw_locate("${TOLVAR_SOURCE_DIR}" prefix)
  if(prefix)
    message(STATUS "Qt for MinGW: ${prefix}")
  else()
    message(STATUS "Qt for MinGW: no ${TOLVAR_QT_MINGW_NAME}.tar.zst found; the Windows build will leave out the two programs")
  endif()
  return()
endif()

set(TOLVAR_QT_MINGW_PREFIX "" CACHE PATH "Qt for MinGW-w64 (empty: unpack ${TOLVAR_QT_MINGW_NAME}.tar.zst into the cache folder)")
set(TOLVAR_QT_MINGW_ARCHIVE "" CACHE FILEPATH "The archive of Qt for MinGW-w64 (empty: look beside the tree and its origin)")
set(tolvar_qt_prefix "${TOLVAR_QT_MINGW_PREFIX}")
if(NOT tolvar_qt_prefix)
  tolvar_qt_mingw_locate("${PROJECT_SOURCE_DIR}" tolvar_qt_prefix)
endif()
if(tolvar_qt_prefix)
  list(APPEND CMAKE_FIND_ROOT_PATH "${tolvar_qt_prefix}")
  list(APPEND CMAKE_PREFIX_PATH "${tolvar_qt_prefix}")
  if(NOT QT_HOST_PATH)
    set(QT_HOST_PATH /usr CACHE PATH "The build machine's Qt (moc, rcc, uic) of the same version")
  endif()
  if(NOT QT_HOST_PATH_CMAKE_DIR)
    # Debian keeps the host Qt's packages under lib/<multiarch>/cmake.
    file(GLOB host_info "${QT_HOST_PATH}/lib/cmake/Qt6HostInfo" "${QT_HOST_PATH}/lib/*/cmake/Qt6HostInfo")
    if(host_info)
      list(GET host_info 0 host_info)
      get_filename_component(host_cmake_dir "${host_info}" DIRECTORY)
      set(QT_HOST_PATH_CMAKE_DIR "${host_cmake_dir}" CACHE PATH "The build machine's Qt's CMake packages")
    endif()
  endif()
endif()

# The files of Qt that the programs need at run time, beside them: Qt's
# libraries, MinGW's run-time libraries that Qt's are linked against, and the
# platform plugin that draws on Windows (in platforms/). TOLVAR_QT_MINGW_TEST_FILES
# are what the tests need on top: QtTest and the offscreen platform.
if(tolvar_qt_prefix)
  set(TOLVAR_QT_MINGW_RUNTIME
      ${tolvar_qt_prefix}/bin/Qt6Core.dll ${tolvar_qt_prefix}/bin/Qt6Gui.dll ${tolvar_qt_prefix}/bin/Qt6Widgets.dll
      ${tolvar_qt_prefix}/bin/Qt6PrintSupport.dll
      ${tolvar_qt_prefix}/bin/libstdc++-6.dll ${tolvar_qt_prefix}/bin/libgcc_s_seh-1.dll
      ${tolvar_qt_prefix}/bin/libwinpthread-1.dll)
  set(TOLVAR_QT_MINGW_PLATFORM_PLUGINS ${tolvar_qt_prefix}/plugins/platforms/qwindows.dll)
  set(TOLVAR_QT_MINGW_TEST_FILES ${tolvar_qt_prefix}/bin/Qt6Test.dll)
  set(TOLVAR_QT_MINGW_TEST_PLUGINS ${tolvar_qt_prefix}/plugins/platforms/qoffscreen.dll)
endif()

# tolvar_qt_mingw_runtime(TARGET FOLDER): copies Qt's run-time files into the
# build folder FOLDER before TARGET is built, with the tests' files, as tests
# run the programs there too (the package takes the run-time files only).
function(tolvar_qt_mingw_runtime target folder)
  string(MD5 id "${folder}")
  string(SUBSTRING ${id} 0 8 id)
  if(TARGET qt_runtime_${id})
    add_dependencies(${target} qt_runtime_${id})
    return()
  endif()
  set(files ${TOLVAR_QT_MINGW_RUNTIME} ${TOLVAR_QT_MINGW_TEST_FILES})
  set(plugins ${TOLVAR_QT_MINGW_PLATFORM_PLUGINS} ${TOLVAR_QT_MINGW_TEST_PLUGINS})
  set(outputs)
  foreach(f ${files})
    get_filename_component(name ${f} NAME)
    list(APPEND outputs ${folder}/${name})
  endforeach()
  foreach(f ${plugins})
    get_filename_component(name ${f} NAME)
    list(APPEND outputs ${folder}/platforms/${name})
  endforeach()
  add_custom_command(OUTPUT ${outputs}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/platforms
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files} ${folder}
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${plugins} ${folder}/platforms
                     DEPENDS ${files} ${plugins}
                     COMMENT "Qt's run-time files into ${folder}")
  add_custom_target(qt_runtime_${id} DEPENDS ${outputs})
  add_dependencies(${target} qt_runtime_${id})
endfunction()
