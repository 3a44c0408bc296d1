# Sanitized builds: every ctest test runs with LSAN_OPTIONS naming the suppressions file
# tests/support/lsan_suppressions.txt, and so does every program a test starts, since they inherit
# the test's environment. The suppressions stay out of the programs themselves.
# ctest reads the generated script before it runs any test; setting the variable there sets it in
# ctest's own environment, which each test inherits (a test's ENVIRONMENT property adds to it).
set(VANTREL_LSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/support/lsan_suppressions.txt)
set(VANTREL_LSAN_ENVIRONMENT ${CMAKE_BINARY_DIR}/lsan_test_environment.cmake)
file(WRITE ${VANTREL_LSAN_ENVIRONMENT}
  "if(\"\$ENV{LSAN_OPTIONS}\" STREQUAL \"\")\n"
  "  set(ENV{LSAN_OPTIONS} \"suppressions=${VANTREL_LSAN_SUPPRESSIONS}\")\n"
  "else()\n"
  "  set(ENV{LSAN_OPTIONS} \"\$ENV{LSAN_OPTIONS}:suppressions=${VANTREL_LSAN_SUPPRESSIONS}\")\n"
  "endif()\n")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
  ${VANTREL_LSAN_ENVIRONMENT})
