# Accounts: the expiring cache, the sign-in client and its kept session, the
# authentication service, and the start-up's service-account step.
vesk_test(NAME accounts_cache_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/accounts_cache_test.cpp
  LIBS vesk_app_core GTest::gtest_main)

vesk_test(NAME accounts_firebase_auth_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/accounts_firebase_auth_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS vesk_firebase_auth nlohmann_json::nlohmann_json)

vesk_test(NAME accounts_app_auth_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/accounts_app_auth_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS App nlohmann_json::nlohmann_json)

vesk_test(NAME accounts_google_oauth_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/accounts_google_oauth_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS App vesk_google_oauth PkgConfig::JWT OpenSSL::Crypto Qt6::Network)

# The kept sign-in, once with a real Secret Service (a private D-Bus session
# with an unlocked GNOME keyring) and once with no session bus at all.
vesk_test(NAME accounts_keychain_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/accounts_keychain_test.cpp
  LIBS vesk_firebase_auth nlohmann_json::nlohmann_json)
set_property(TEST accounts_keychain_test APPEND PROPERTY ENVIRONMENT
  "VESK_SECRET_STORE=absent" "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vesk-no-bus")
add_test(NAME accounts_keychain_store_test
  COMMAND ${VESK_RUN_ISOLATED} ${CMAKE_CURRENT_LIST_DIR}/accounts_keyring_session.sh $<TARGET_FILE:accounts_keychain_test>)
set_tests_properties(accounts_keychain_store_test PROPERTIES LABELS unit TIMEOUT 120
  ENVIRONMENT "${VESK_TEST_ENV};VESK_SECRET_STORE=present")
