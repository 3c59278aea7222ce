# Project-wide compile flags. Stored and sent floats must come out bit for bit
# the same in every build, so contraction into fused multiply-add and every
# fast-math relaxation stay off everywhere.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -ffp-contract=off -fno-fast-math)
if(ORVEL_WERROR)
  add_compile_options(-Werror)
endif()
if(ORVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # The sanitizer build's debug information keeps files, lines, functions,
  # inlined frames and types, everything a sanitizer report or a backtrace
  # names; GCC's tracking of local variables' values through optimisation
  # goes. It took 15 to 35% of the compile time of a unit and 5 to 15% of its
  # memory.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-fno-var-tracking-assignments)
  endif()
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()

# Helper for one library per subsystem folder: static, except where
# BUILD_SHARED_LIBS is on (the sanitizer build: its hundred test programs
# would otherwise each carry their own instrumented copy of the libraries,
# 11 GB on disk against 3.6 GB shared).
function(orvel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# One GoogleTest executable per test file, discovered by ctest.
function(orvel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
