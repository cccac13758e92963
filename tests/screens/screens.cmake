# The screen gallery: a program, not a test. Every .cpp here is a part of it;
# scenes register themselves (see scene_registry.h), so adding a file of
# scenes needs no change here. It links libApp, which holds every screen.
file(GLOB vesk_screens_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
add_executable(vesk_screens ${vesk_screens_sources})
target_include_directories(vesk_screens PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vesk_screens PRIVATE App vesk_app_ui vesk_widgets vesk_localization vesk_assets Qt6::Widgets)
vesk_target_defaults(vesk_screens)
