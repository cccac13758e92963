# The chat page against the local stack: a verified emulator account and the
# devserver's chat endpoint, checked through the devserver's test hooks.
vesk_test(NAME chat_e2e_test LABEL e2e TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/accounts_emulator.h
  LIBS vesk_gpt_app vesk_assets Qt6::Network QCoro6::Network nlohmann_json::nlohmann_json)
