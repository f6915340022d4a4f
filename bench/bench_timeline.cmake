# Screens: the widgets on top of the core.
target_link_libraries(${name} PRIVATE app_ui)
