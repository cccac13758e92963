# Text catalogue: resolution rules, load errors, the shipped Russian texts.
vesk_test(NAME ui_catalogue_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_catalogue_test.cpp
  LIBS vesk_localization vesk_assets)
