# Replies shown formatted: the Markdown document, streamed and hostile.
vesk_test(NAME markdown_document_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/markdown_document_test.cpp
  LIBS vesk_gpt_app Qt6::Network
  TIMEOUT 900)

# Formatted replies in the message list and the switch on the settings page.
vesk_test(NAME markdown_list_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/markdown_list_test.cpp
  LIBS vesk_gpt_app vesk_assets)
