# Starts the real host (with the application library) on a private X server.
pkg_check_modules(BENCH_XCB REQUIRED IMPORTED_TARGET xcb)
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/host/xvfb_server.cpp)
target_link_libraries(${name} PRIVATE PkgConfig::BENCH_XCB)
add_dependencies(${name} mirovat_sync app)
target_compile_definitions(${name} PRIVATE TIVOMER_HOST_EXE="$<TARGET_FILE:mirovat_sync>")

# The floor of the start to a drawn window: a bare Qt window of the same size.
if(NOT TARGET bench_bare_window)
  add_executable(bench_bare_window ${CMAKE_CURRENT_SOURCE_DIR}/support/bare_window.cpp)
  target_link_libraries(bench_bare_window PRIVATE Qt6::Widgets tivomer_warnings)
endif()
add_dependencies(${name} bench_bare_window)
target_compile_definitions(${name} PRIVATE TIVOMER_BARE_WINDOW_EXE="$<TARGET_FILE:bench_bare_window>")
