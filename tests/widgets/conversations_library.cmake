# The person's conversations through the library and the chat page: kept
# between runs in a throw-away folder, against a chat endpoint on loopback.
vesk_test(NAME conversations_library_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conversations_library_test.cpp ${CMAKE_CURRENT_LIST_DIR}/chat_stream_stub.h
  LIBS vesk_gpt_app vesk_assets Qt6::Network SQLite::SQLite3 nlohmann_json::nlohmann_json)
