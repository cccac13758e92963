# The installed layout, the desktop metadata and the installed program.
add_test(NAME packaging_install_test
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/packaging_install_check.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/CMakeLists.txt)
set_tests_properties(packaging_install_test PROPERTIES LABELS unit TIMEOUT 300 ENVIRONMENT "${VESK_TEST_ENV}")
