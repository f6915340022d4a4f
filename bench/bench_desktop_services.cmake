# The services and the month grid they run beside.
target_link_libraries(${name} PRIVATE app_ui)
target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/widgets_main.cpp)
