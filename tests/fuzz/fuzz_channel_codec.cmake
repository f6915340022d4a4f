target_link_libraries(${name} PRIVATE tivomer_channel)
