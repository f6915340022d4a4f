# Radicale and Xandikos from the tests' fixture, and a Secret Service for the linked account's
# password on a session bus of the benchmark's own (it starts itself again under dbus-run-session).
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/caldav_servers.cpp
                               ${PROJECT_SOURCE_DIR}/tests/support/secret_service.cpp)
target_link_libraries(${name} PRIVATE Qt6::DBus)
target_compile_definitions(${name} PRIVATE
  TIVOMER_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  TIVOMER_SESSION_BUS_CONF="${PROJECT_SOURCE_DIR}/tests/support/session_bus.conf")
