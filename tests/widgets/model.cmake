# Choosing the conversation's model and the estimate of the next request,
# through the chat page's real widgets and chat client against a loopback
# chat endpoint.
vesk_test(NAME model_widgets_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_widgets_test.cpp ${CMAKE_CURRENT_LIST_DIR}/chat_stream_stub.h
  LIBS vesk_gpt_app vesk_assets Qt6::Network nlohmann_json::nlohmann_json)
