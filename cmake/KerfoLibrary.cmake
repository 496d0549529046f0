# kerfo_library(NAME DIR [DEPS ...]): one static library from every .cpp in DIR
# (not recursing, so sim/gui stays out of the core sim library). A folder without
# sources yet gives an interface library, so its dependants still link.
function(kerfo_library name dir)
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# kerfo_test(NAME DIR LIBS libs... [LABELS l] [TIMEOUT s]): one GoogleTest executable
# from every .cpp in DIR, registered with CTest.
function(kerfo_test name dir)
  cmake_parse_arguments(T "" "LABELS;TIMEOUT" "LIBS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kerfo_testutil GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE KERFO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if("gui" IN_LIST T_LABELS)
    # Test programs on one display share its pointer and window stacking (some tests
    # click and drag through the display server): they run one at a time.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK display)
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()
