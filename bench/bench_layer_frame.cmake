# The home's desktop-layer pictures: the widgets and a host end on the channel.
target_link_libraries(${name} PRIVATE app_ui)
target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/widgets_main.cpp)
# A team calendar's entry names its editor, so hovering it shows a label.
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/data/support/fake_team_calendar.cpp)
