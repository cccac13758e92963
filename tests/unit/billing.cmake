# Billing: the amount syntax, the gateway URL, prices, dates, transaction rows.
vesk_test(NAME billing_text_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/billing_text_test.cpp
  LIBS App GTest::gtest_main)
# Dates are checked where a zoned and a plain expiry fall on different days.
set_property(TEST billing_text_test APPEND PROPERTY ENVIRONMENT "TZ=Asia/Tokyo")
