# Theme: HCT colour maths, the generated Material scheme, and the stylesheet.
vesk_test(NAME theme_hct_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/theme_hct_test.cpp
  LIBS vesk_app_ui GTest::gtest_main)
vesk_test(NAME theme_scheme_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/theme_scheme_test.cpp
  LIBS vesk_app_ui GTest::gtest_main)
vesk_test(NAME theme_style_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/theme_style_test.cpp
  LIBS vesk_app_ui)
