# Runs against the real local server over its own throwaway cluster, through the test fixture.
target_link_libraries(${name} PRIVATE tivomer_cloud_test_support)
add_dependencies(${name} mirovat-cloud-dev)
