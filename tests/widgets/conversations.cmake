# The conversation list beside the chat: its rows, keyboard paths, search
# results, and the column / drawer arrangement.
vesk_test(NAME conversations_panel_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conversations_panel_test.cpp
  LIBS vesk_gpt_app vesk_assets)
