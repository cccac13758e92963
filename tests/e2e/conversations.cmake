# Kept conversations against the local stack: runs of the chat page on one
# account, a second account, and the keeping switch.
vesk_test(NAME conversations_e2e_test LABEL e2e TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conversations_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/accounts_emulator.h
  LIBS vesk_gpt_app vesk_assets Qt6::Network QCoro6::Network nlohmann_json::nlohmann_json)
