# The billing page's real widgets against the devserver and the Auth emulator.
vesk_test(NAME billing_e2e_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/billing_e2e_test.cpp
  LIBS App Qt6::Network)
