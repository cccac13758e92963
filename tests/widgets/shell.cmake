# The desktop shell and its side menu, through real widgets over the real
# sign-in client on a fake network and a loopback back-end.
vesk_test(NAME shell_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_test.cpp ${CMAKE_CURRENT_LIST_DIR}/shell_backend_stub.h
    ${CMAKE_CURRENT_LIST_DIR}/login_test_support.h
  LIBS App nlohmann_json::nlohmann_json)
