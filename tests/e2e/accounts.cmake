# Accounts end to end: start-up, sign-in, registration, verification, reset
# and a kept sign-in, against the Auth emulator and the devserver's token
# endpoint. The program puts itself inside a private keyring session.
vesk_test(NAME accounts_e2e_test LABEL e2e TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/accounts_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/accounts_emulator.h
  LIBS App vesk_plugins Qt6::Network)
