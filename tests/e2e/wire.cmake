# The wire against the real devserver and Auth emulator.
vesk_test(NAME wire_e2e_test LABEL e2e GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_e2e_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS vesk_desktop_api vesk_open_ai Qt6::Network)
