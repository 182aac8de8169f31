# quorvel_warnings(target): our code compiles warning-free; dependencies come in as system headers.
function(quorvel_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                              -Wno-sign-conversion)
    if(QUORVEL_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# quorvel_library(name SOURCES... [DEPS...]): a static library of src/, included as "folder/file.h".
function(quorvel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  quorvel_warnings(${name})
endfunction()

# quorvel_test(name SOURCES... [DEPS...]): a GoogleTest executable whose cases join CTest.
# Tests find generated fixtures (models, images) under QUORVEL_FIXTURE_DIR and the shared
# helpers as "support/....h".
function(quorvel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quorvel_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QUORVEL_FIXTURE_DIR="${QUORVEL_FIXTURE_DIR}"
    QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  quorvel_warnings(${name})
  add_dependencies(${name} fixtures)
  include(GoogleTest)
  # The user's cache folder (run times, optimised model copies) is the build's, not the home's.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
                       ENVIRONMENT "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-cache")
endfunction()
