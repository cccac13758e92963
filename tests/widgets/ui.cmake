# Shared UI: the logo view, dialogs, the clipboard banner, the controls of
# platform/widgets and the catalogue's root view.
vesk_test(NAME ui_image_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_image_test.cpp
  LIBS vesk_app_ui vesk_assets)
vesk_test(NAME ui_dialogs_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_dialogs_test.cpp
  LIBS vesk_app_ui)
vesk_test(NAME ui_banner_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_banner_test.cpp
  LIBS vesk_app_ui)
vesk_test(NAME ui_widgets_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_widgets_test.cpp
  LIBS vesk_widgets)
vesk_test(NAME ui_catalogue_root_test LABEL widget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_catalogue_root_test.cpp
  LIBS vesk_localization)
