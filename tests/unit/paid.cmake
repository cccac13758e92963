# The paid service in the chat: how a failed chat request is told to the person.
vesk_test(NAME paid_failure_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paid_failure_test.cpp
  LIBS vesk_gpt_app vesk_assets GTest::gtest_main)
# What the chat's title bar makes of the service record: the typical reply's price.
vesk_test(NAME paid_balance_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paid_balance_test.cpp
  LIBS App GTest::gtest_main)
