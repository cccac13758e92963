# The chat page through its real widgets and chat client, against a chat
# endpoint on loopback that the test drives piece by piece.
vesk_test(NAME chat_screen_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_screen_test.cpp ${CMAKE_CURRENT_LIST_DIR}/chat_stream_stub.h
  LIBS vesk_gpt_app vesk_assets Qt6::Network nlohmann_json::nlohmann_json)
