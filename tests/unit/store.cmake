# The conversation store: migrations, states, accounts, search and export;
# bad storage (broken files, a full disk, a read-only folder); and a child
# process killed while it streams into the store.
vesk_test(NAME store_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_test.cpp
  LIBS vesk_chat_store SQLite::SQLite3 GTest::gtest_main)
vesk_test(NAME store_files_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_files_test.cpp
  LIBS vesk_chat_store SQLite::SQLite3 GTest::gtest_main)
vesk_test(NAME store_search_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_search_test.cpp
  LIBS vesk_chat_store SQLite::SQLite3)
vesk_test(NAME store_bad_storage_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_bad_storage_test.cpp
  LIBS vesk_chat_store SQLite::SQLite3 GTest::gtest_main)

add_executable(store_crash_child ${CMAKE_CURRENT_LIST_DIR}/store_crash_child.cpp)
target_include_directories(store_crash_child PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(store_crash_child PRIVATE vesk_chat_store)
set_target_properties(store_crash_child PROPERTIES AUTOMOC OFF)
vesk_target_defaults(store_crash_child)
vesk_test(NAME store_crash_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_crash_test.cpp
  LIBS vesk_chat_store SQLite::SQLite3 GTest::gtest_main)
target_compile_definitions(store_crash_test PRIVATE STORE_CRASH_CHILD="$<TARGET_FILE:store_crash_child>")
add_dependencies(store_crash_test store_crash_child)
