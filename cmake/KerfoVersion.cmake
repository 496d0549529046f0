# The version the programs show (About box, welcome text, --version): the project's
# version, the source revision ("git describe" of the checkout, "-dirty" with uncommitted
# changes) and the revision's commit date. Found when CMake configures; a commit makes
# the next build configure again. Outside a git checkout the revision is empty and the
# date is the day of the configuration.
set(KERFO_REVISION "")
set(KERFO_SOURCE_DATE "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --always --dirty
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE _kerfo_describe OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _kerfo_status ERROR_QUIET)
  if(_kerfo_status EQUAL 0)
    set(KERFO_REVISION "${_kerfo_describe}")
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cs
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE KERFO_SOURCE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # Configure again when HEAD or the branch it names moves.
    set(_kerfo_watch HEAD)
    execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _kerfo_ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_kerfo_ref)
      list(APPEND _kerfo_watch ${_kerfo_ref})
    endif()
    foreach(_kerfo_name IN LISTS _kerfo_watch)
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path ${_kerfo_name}
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE _kerfo_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      get_filename_component(_kerfo_path "${_kerfo_path}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
      if(EXISTS "${_kerfo_path}")
        set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_kerfo_path}")
      endif()
    endforeach()
  endif()
endif()
if(NOT KERFO_SOURCE_DATE)
  string(TIMESTAMP KERFO_SOURCE_DATE "%Y-%m-%d")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_info.h.in ${PROJECT_BINARY_DIR}/generated/kerfo_build_info.h
               @ONLY)
