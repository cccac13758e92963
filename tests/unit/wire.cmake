# The back-end wire: text forms, records, reply decoding, HTTP client.
vesk_test(NAME wire_text_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_text_test.cpp
  LIBS vesk_app_core GTest::gtest_main)
vesk_test(NAME wire_records_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_records_test.cpp
  LIBS vesk_desktop_api GTest::gtest_main)
vesk_test(NAME wire_decoder_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_decoder_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS vesk_open_ai)
vesk_test(NAME wire_http_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_http_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS vesk_desktop_api vesk_open_ai Qt6::Network)
vesk_test(NAME wire_local_time_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_local_time_test.cpp
  LIBS vesk_app_core GTest::gtest_main)
set_property(TEST wire_local_time_test APPEND PROPERTY ENVIRONMENT "TZ=Europe/Berlin")
vesk_test(NAME wire_hostile_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_hostile_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS vesk_desktop_api vesk_open_ai vesk_firebase_auth Qt6::Network)
# What a chat writes to the log with the delivered build's defaults (own main).
vesk_test(NAME wire_chat_log_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_chat_log_test.cpp ${PROJECT_SOURCE_DIR}/tests/widgets/chat_stream_stub.h
  LIBS vesk_gpt_app Qt6::Network nlohmann_json::nlohmann_json)
# Stopping, or letting go of, a request whose answer has not begun closes its connection.
vesk_test(NAME wire_chat_stop_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_chat_stop_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS vesk_gpt_app vesk_open_ai vesk_http Qt6::Network)
