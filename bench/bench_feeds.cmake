# The feeds are served by the loopback test server.
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/http_test_server.cpp)
