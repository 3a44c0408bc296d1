# Helpers shared by every folder's CMakeLists.txt.

# vantrel_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENV VAR=value ...])
# One GoogleTest program; each test case becomes its own ctest entry.
function(vantrel_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VANTREL_STAGE_DIR="${VANTREL_STAGE_DIR}"
    VANTREL_SIM_BIN_DIR="${VANTREL_SIM_BIN_DIR}")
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
