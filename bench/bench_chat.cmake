# The chat window: widgets on top of the core.
target_link_libraries(${name} PRIVATE app_ui)
target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/widgets_main.cpp)
