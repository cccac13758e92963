# The set-up scripts' own logic that can run without root or network.
add_test(NAME setup_apt_mirror_test
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/setup_apt_mirror_test.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(setup_apt_mirror_test PROPERTIES LABELS unit TIMEOUT 60)
