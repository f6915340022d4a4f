# The services and the month grid they run beside.
target_link_libraries(${name} PRIVATE app_ui)
