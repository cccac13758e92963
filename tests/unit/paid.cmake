# The paid service in the chat: how a failed chat request is told to the person.
vesk_test(NAME paid_failure_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paid_failure_test.cpp
  LIBS vesk_gpt_app vesk_assets GTest::gtest_main)
# What the chat's title bar makes of the service record: the typical reply's
# price, and the feed that tells every reading and the plan's end (a timer).
vesk_test(NAME paid_balance_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paid_balance_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS App)
# Which reply cost what: histories of replies and readings of the balance.
vesk_test(NAME paid_charges_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paid_charges_test.cpp
  LIBS vesk_gpt_app GTest::gtest_main)
# What a reply cost, kept with it and summed per conversation.
vesk_test(NAME paid_charge_keeping_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paid_charge_keeping_test.cpp
  LIBS vesk_chat_store GTest::gtest_main)
