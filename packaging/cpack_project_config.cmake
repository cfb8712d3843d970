# Read by cpack when it builds the packages (CPACK_PROJECT_CONFIG_FILE).
# Reproducible packages: every time stamp in them (files, archives) is the
# time of the tree's last commit, unless SOURCE_DATE_EPOCH is given already.
# Without git or a commit the packages carry the time they were made.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_program(tolvar_git git)
  if(tolvar_git)
    execute_process(COMMAND ${tolvar_git} -C "${CPACK_TOLVAR_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE tolvar_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE tolvar_git_status ERROR_QUIET)
    if(tolvar_git_status EQUAL 0 AND tolvar_commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${tolvar_commit_time})
    endif()
  endif()
endif()
