# Helpers shared by every folder's CMakeLists.txt.

# vantrel_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENV VAR=value ...])
# One GoogleTest program; each test case becomes its own ctest entry.
# Every test program reuses one precompiled GoogleTest header (its parse is most of a small test
# file's compile time); the compiler falls back to the plain headers if the flags ever differ.
# vantrel_test_code(TARGET): test programs are compiled for a quick build rather than a fast run.
# The code under test keeps the build type's optimisation in its own libraries; a test program
# itself does little work, and its GoogleTest macros are most of the compile time. Release builds
# compile test code at -O1, sanitizer builds at -O0. A program's sources are compiled together in
# batches (unity build), so the inline code and templates they share are compiled once per batch;
# names at file scope must therefore differ across a test program's files.
function(vantrel_test_code name)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(VANTREL_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  elseif(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${name} PRIVATE -O1)
  endif()
endfunction()

function(vantrel_gtest_settings name)
  vantrel_test_code(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  # Shared test helpers are named from the tree's root ("tests/support/...").
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VANTREL_STAGE_DIR="${VANTREL_STAGE_DIR}"
    VANTREL_SIM_BIN_DIR="${VANTREL_SIM_BIN_DIR}")
  # With the header precompiled, GCC 12's optimised builds report -Warray-bounds and
  # -Wstringop-overflow/-overread inside <string> for plain std::string concatenations of the
  # tests: false positives of the family of the -Wrestrict one silenced at the top level (GCC bug
  # 105329). The product itself keeps them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${name} PRIVATE
      -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()

function(vantrel_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT TARGET vantrel_gtest_pch)
    # An executable, so the header is compiled with the test programs' flags (-fPIE).
    file(WRITE ${CMAKE_BINARY_DIR}/gtest_pch.cpp "")
    add_executable(vantrel_gtest_pch ${CMAKE_BINARY_DIR}/gtest_pch.cpp)
    vantrel_gtest_settings(vantrel_gtest_pch)
    target_precompile_headers(vantrel_gtest_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  vantrel_gtest_settings(${name})
  target_precompile_headers(${name} REUSE_FROM vantrel_gtest_pch)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${T_ENV}" TIMEOUT 300)
endfunction()

# vantrel_stage_file(TARGET_NAME SOURCE [DEST_NAME]): copy a file into the stage folder at build time.
function(vantrel_stage_file target src)
  get_filename_component(base ${src} NAME)
  if(ARGC GREATER 2)
    set(base ${ARGV2})
  endif()
  add_custom_command(OUTPUT ${VANTREL_STAGE_DIR}/${base}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${VANTREL_STAGE_DIR}/${base}
    DEPENDS ${src})
  add_custom_target(${target} ALL DEPENDS ${VANTREL_STAGE_DIR}/${base})
endfunction()

# vantrel_add_subdirectories(): add every sub-folder of the current folder that has a
# CMakeLists.txt, so a new simulator, tool or test folder needs no edit of a shared file.
function(vantrel_add_subdirectories)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()

# vantrel_use_fltk(TARGET): compile and link TARGET against FLTK and X11. FLTK is found by hand:
# Debian's FLTK package configuration also requires fluid, which the library package does not
# install.
function(vantrel_use_fltk target)
  find_package(X11 REQUIRED)
  find_path(FLTK_INCLUDE_DIR FL/Fl.H REQUIRED)
  find_library(FLTK_LIBRARY fltk REQUIRED)
  target_include_directories(${target} SYSTEM PRIVATE ${FLTK_INCLUDE_DIR})
  target_link_libraries(${target} PRIVATE ${FLTK_LIBRARY} X11::X11)
endfunction()
