# Cross-builds host/win32 with mingw-w64 in ${CMAKE_BINARY_DIR}/win32, as part of the main build.
find_program(TIVOMER_MINGW_CXX x86_64-w64-mingw32-g++)
if(TIVOMER_MINGW_CXX AND NOT TIVOMER_FUZZ)
  include(ExternalProject)
  set(TIVOMER_WIN32_BINARY_DIR ${CMAKE_BINARY_DIR}/win32 CACHE INTERNAL "")
  ExternalProject_Add(mirovat_win32
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
    BINARY_DIR ${TIVOMER_WIN32_BINARY_DIR}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DTIVOMER_WIN32_TESTS_DIR=${PROJECT_SOURCE_DIR}/tests/host/win32
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS
      ${TIVOMER_WIN32_BINARY_DIR}/win32_host_tests.exe
      ${TIVOMER_WIN32_BINARY_DIR}/win32_host_probe.exe
      ${TIVOMER_WIN32_BINARY_DIR}/win32_test_sender.exe
      ${TIVOMER_WIN32_BINARY_DIR}/win32_shell_helper.exe)
endif()
