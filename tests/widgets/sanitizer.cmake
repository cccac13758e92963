# The program under the dev preset's sanitizers with the leak check on.
vesk_test(NAME launcher_leak_test LABEL widget GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_leak_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS Qt6::Core)
target_compile_definitions(launcher_leak_test PRIVATE VESK_TALVO="$<TARGET_FILE:talvo>"
  VESK_LIBAPP="$<TARGET_FILE:AppLibrary>" VESK_SANITIZED=$<BOOL:${VESK_SANITIZE}>)
add_dependencies(launcher_leak_test talvo)
