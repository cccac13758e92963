# Sign-in against the Auth emulator through loopback proxies.
vesk_test(NAME proxy_e2e_test LABEL e2e GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/proxy_e2e_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS vesk_firebase_auth vesk_http Qt6::Network)
