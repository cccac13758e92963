# The conversation's painted message list.
vesk_test(NAME chatlist_message_list_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chatlist_message_list_test.cpp
  LIBS vesk_gpt_app vesk_assets)
