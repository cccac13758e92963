# The screen gallery: a program, not a test. Every .cpp here is a part of it;
# scenes register themselves (see scene_registry.h), so adding a file of
# scenes needs no change here. It links libApp, which holds every screen;
# without it (-DVESK_SCREENS_LINK_APP=OFF) only the shared pieces are drawn,
# and scene files that need more than those must be left out.
option(VESK_SCREENS_LINK_APP "Link the screen gallery with libApp" ON)
if(VESK_SCREENS_LINK_APP)
  file(GLOB vesk_screens_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
else()
  set(vesk_screens_sources ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/scene_registry.h
    ${CMAKE_CURRENT_LIST_DIR}/ui_scenes.cpp)
endif()
add_executable(vesk_screens ${vesk_screens_sources})
target_include_directories(vesk_screens PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vesk_screens PRIVATE vesk_app_ui vesk_widgets vesk_localization vesk_assets Qt6::Widgets SQLite::SQLite3)
if(VESK_SCREENS_LINK_APP)
  target_link_libraries(vesk_screens PRIVATE App)
endif()
vesk_target_defaults(vesk_screens)
