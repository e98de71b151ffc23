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

# tarvex_test_labels(<target> <label>...)
# Gives every test of one test program its ctest labels, so that `ctest -L`
# picks them: unit (a library's tests), e2e (the real programs on loopback
# ports), ui (the windows, offscreen), fuzz (the fuzz targets over their
# seeds), concurrency (the tests of threads working together, which
# scripts/tsan.sh runs under ThreadSanitizer). A program's GoogleTest cases
# are known only once it is built: their labels are set when ctest reads them.
function(tarvex_test_labels target)
  set(labels ${ARGN})
  if(TEST ${target})
    set_tests_properties(${target} PROPERTIES LABELS "${labels}")
  else()
    # gtest_discover_tests lists the program's cases in <target>_TESTS.
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
    file(WRITE "${file}"
         "foreach(test IN LISTS ${target}_TESTS)\n"
         "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\")\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  endif()
  if("concurrency" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY TARVEX_CONCURRENCY_TESTS ${target})
  endif()
endfunction()

# tarvex_gtest(<target> <label>...)
# The cases of a GoogleTest program as ctest tests, with their labels. A
# parameterised case is named by its generated name (Kinds/Test.Case/Invoice),
# never by a dump of its parameter's bytes, which made names of 250
# characters that ctest padded every line of its log to.
function(tarvex_gtest target)
  include(GoogleTest)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT 300)
  tarvex_test_labels(${target} ${ARGN})
endfunction()

# tarvex_qtest(<target>)
# A Qt Test program of the windows: one ctest test, run offscreen.
function(tarvex_qtest target)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  tarvex_test_labels(${target} ui)
endfunction()

# tarvex_tests(<prefix> DEPS <targets>... [CONCURRENCY <stems>...])
# Every *_test.cpp in the calling folder becomes its own test program, so a
# test that fails to build never hides the others. e2e_*_test.cpp are labelled
# e2e, the others unit; the stems named after CONCURRENCY (sessions_test)
# are labelled concurrency as well.
function(tarvex_tests prefix)
  cmake_parse_arguments(ARG "" "" "DEPS;CONCURRENCY" ${ARGN})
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
    if(stem MATCHES "^e2e_")
      set(labels e2e)
    else()
      set(labels unit)
    endif()
    if(stem IN_LIST ARG_CONCURRENCY)
      list(APPEND labels concurrency)
      list(REMOVE_ITEM ARG_CONCURRENCY ${stem})
    endif()
    tarvex_gtest(${target} ${labels})
  endforeach()
  # A stem that names no test (renamed, removed) would drop out of the TSan run unseen.
  if(ARG_CONCURRENCY)
    message(FATAL_ERROR "tarvex_tests(${prefix}): no such test for CONCURRENCY: ${ARG_CONCURRENCY}")
  endif()
endfunction()
