# The shared view of an asynchronous request.
vesk_test(NAME ui_async_view_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_async_view_test.cpp
  LIBS vesk_widgets)
