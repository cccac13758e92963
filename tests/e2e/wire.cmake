# The wire against the real devserver and Auth emulator.
vesk_test(NAME wire_e2e_test LABEL e2e GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_e2e_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS vesk_desktop_api vesk_open_ai Qt6::Network)

# vesk-cli as a script would run it.
vesk_test(NAME cli_e2e_test LABEL e2e GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_e2e_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS vesk_desktop_api vesk_open_ai Qt6::Network)
target_compile_definitions(cli_e2e_test PRIVATE VESK_CLI="$<TARGET_FILE:vesk-cli>")
add_dependencies(cli_e2e_test vesk-cli)
