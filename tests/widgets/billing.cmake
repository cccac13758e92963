# Billing views that need no back-end.
vesk_test(NAME billing_widgets_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/billing_widgets_test.cpp
  LIBS App)
