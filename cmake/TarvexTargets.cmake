# tarvex_library(<name> [DEPS <targets>...])
# One library per subsystem folder: every .cpp beside this CMakeLists joins it,
# headers stay beside their sources and are included as "<folder>/<file>.h".
function(tarvex_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} ${TARVEX_LIBRARY_KIND} ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    # Headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# tarvex_tests(<prefix> DEPS <targets>...)
# Every *_test.cpp in the calling folder becomes its own test program, so a
# test that fails to build never hides the others.
function(tarvex_tests prefix)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  include(GoogleTest)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  # The folder's support sources are compiled once and linked into each of its programs.
  if(support)
    set(support_target ${prefix}_test_support)
    add_library(${support_target} OBJECT ${support})
    target_include_directories(${support_target} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${support_target} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock)
    target_compile_definitions(${support_target} PRIVATE
      TARVEX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
      TARVEX_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  foreach(test IN LISTS tests)
    get_filename_component(stem ${test} NAME_WE)
    set(target ${prefix}_${stem})
    add_executable(${target} ${test})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(support)
      target_link_libraries(${target} PRIVATE ${support_target})
    endif()
    target_compile_definitions(${target} PRIVATE
      TARVEX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
      TARVEX_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
