# Coroutines tied to an owner, and values handed over once.
vesk_test(NAME async_owned_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/async_owned_test.cpp
  LIBS vesk_platform_core)
