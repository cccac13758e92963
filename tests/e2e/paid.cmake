# Money running out, end to end: an expired plan refused by the devserver,
# the failure line leading to billing, a top-up and a subscription changing
# the title bar's balance, a charged reply, and "repeat" after a server failure.
vesk_test(NAME paid_e2e_test LABEL e2e TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paid_e2e_test.cpp
  LIBS App Qt6::Network)
