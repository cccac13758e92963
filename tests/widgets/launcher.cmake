vesk_test(NAME launcher_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_test.cpp
  LIBS vesk_host vesk_plugins Qt6::Widgets)
target_compile_definitions(launcher_test PRIVATE VESK_TALVO="$<TARGET_FILE:talvo>")
add_dependencies(launcher_test talvo)
target_compile_definitions(launcher_test PRIVATE VESK_LIBAPP="$<TARGET_FILE:AppLibrary>")
