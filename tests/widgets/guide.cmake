# The prompt guide: its pager, the bar under it, its pages and tables.
vesk_test(NAME guide_screen_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guide_screen_test.cpp
  LIBS App)
