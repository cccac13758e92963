# The login screen, the application root's routing and the start-up sequence,
# through their real widgets over the real sign-in client on a fake network.
vesk_test(NAME login_screen_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_screen_test.cpp ${CMAKE_CURRENT_LIST_DIR}/login_test_support.h
  LIBS App nlohmann_json::nlohmann_json)
vesk_test(NAME login_routing_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_routing_test.cpp ${CMAKE_CURRENT_LIST_DIR}/login_test_support.h
    ${CMAKE_CURRENT_LIST_DIR}/shell_backend_stub.h
  LIBS App nlohmann_json::nlohmann_json)
vesk_test(NAME login_startup_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_startup_test.cpp ${CMAKE_CURRENT_LIST_DIR}/login_test_support.h
  LIBS App nlohmann_json::nlohmann_json)
