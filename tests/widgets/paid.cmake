# The paid service in the chat: the failure line and its controls, the
# balance badge, and sending with Ctrl+Enter; the chat page through its real
# widgets and chat client against a loopback chat endpoint.
vesk_test(NAME paid_widgets_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paid_widgets_test.cpp ${CMAKE_CURRENT_LIST_DIR}/chat_stream_stub.h
  LIBS vesk_gpt_app vesk_assets Qt6::Network nlohmann_json::nlohmann_json)
# What a reply cost and what a failure leaves behind, on the chat page.
vesk_test(NAME paid_charges_widgets_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paid_charges_widgets_test.cpp ${CMAKE_CURRENT_LIST_DIR}/chat_stream_stub.h
  LIBS vesk_gpt_app vesk_assets Qt6::Network nlohmann_json::nlohmann_json)
