# Proxies: the rule that picks one for a connection, and every kind of
# connection sent through loopback HTTP and SOCKS5 proxies.
vesk_test(NAME proxy_rules_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/proxy_rules_test.cpp
  LIBS vesk_app_core vesk_http GTest::gtest_main)

vesk_test(NAME proxy_routes_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/proxy_routes_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS vesk_http vesk_firebase_auth vesk_google_oauth OpenSSL::Crypto Qt6::Network)
