# Starts the real host (with the application library) on a private X server.
pkg_check_modules(BENCH_XCB REQUIRED IMPORTED_TARGET xcb)
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/host/xvfb_server.cpp)
target_link_libraries(${name} PRIVATE PkgConfig::BENCH_XCB)
add_dependencies(${name} mirovat_sync app)
target_compile_definitions(${name} PRIVATE TIVOMER_HOST_EXE="$<TARGET_FILE:mirovat_sync>")
