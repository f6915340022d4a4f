# The memo program's core against the real local server, through the test fixture.
target_link_libraries(${name} PRIVATE brimlote_core tivomer_cloud_test_support)
add_dependencies(${name} mirovat-cloud-dev)
