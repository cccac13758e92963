# The model a conversation's request names, kept with the conversation, and
# the estimate of what the next request carries.
vesk_test(NAME model_choice_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_choice_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS vesk_gpt_app vesk_assets)
