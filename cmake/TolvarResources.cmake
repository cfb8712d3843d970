# tolvar_add_resources(TARGET MODULE NAME LIST FILE [VERSION a.b.c.d])
#
# Compiles the resource list FILE (lines "TYPE ID KIND ARG", see
# tools/rescomp/rescomp.cpp) into a resource table linked into TARGET.
# MODULE names the module; a shared library exports its table under the
# C symbol "tolvar_resources" so that a loader finds it with dlsym.
# The version goes into the table (type VERSION, id 1) and into an ELF
# note ".note.tolvar.version" that readers take from the file on disk; on
# Windows into the module's VERSIONINFO instead of the note, and a library's
# resources into its Windows resources (FindResource) instead of an export.
function(tolvar_add_resources target)
  cmake_parse_arguments(R "EXPORT" "MODULE;LIST;VERSION" "" ${ARGN})
  if(NOT R_VERSION)
    set(R_VERSION ${PROJECT_VERSION})
  endif()
  get_filename_component(list_abs ${R_LIST} ABSOLUTE)
  get_filename_component(list_dir ${list_abs} DIRECTORY)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${R_MODULE}_resources.cpp)
  set(dep ${CMAKE_CURRENT_BINARY_DIR}/${R_MODULE}_resources.d)
  set(export_flag "")
  if(R_EXPORT)
    set(export_flag "--export")
  endif()
  set(outputs ${out})
  set(rc_flag "")
  if(WIN32)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${R_MODULE}_resources.rc)
    set(rc_flag --rc ${rc})
    list(APPEND outputs ${rc})
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND rescomp --list ${list_abs} --module ${R_MODULE} --version ${R_VERSION}
            --out ${out} --depfile ${dep} ${export_flag} ${rc_flag}
    DEPENDS rescomp ${list_abs}
    DEPFILE ${dep}
    WORKING_DIRECTORY ${list_dir}
    COMMENT "Compiling resources of ${R_MODULE}"
    VERBATIM)
  target_sources(${target} PRIVATE ${outputs})
endfunction()
