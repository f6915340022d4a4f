# Cross-builds app/platform/win32 with mingw-w64 in ${CMAKE_BINARY_DIR}/platform_win32.
find_program(TIVOMER_MINGW_CXX x86_64-w64-mingw32-g++)
if(TIVOMER_MINGW_CXX AND NOT TIVOMER_FUZZ AND NOT WIN32)
  include(ExternalProject)
  set(TIVOMER_PLATFORM_WIN32_BINARY_DIR ${CMAKE_BINARY_DIR}/platform_win32 CACHE INTERNAL "")
  ExternalProject_Add(tivomer_platform_win32
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
    BINARY_DIR ${TIVOMER_PLATFORM_WIN32_BINARY_DIR}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/host/win32/mingw-toolchain.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DTIVOMER_WIN32_TESTS_DIR=${PROJECT_SOURCE_DIR}/tests/platform/win32
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${TIVOMER_PLATFORM_WIN32_BINARY_DIR}/win32_credentials_tests.exe)
endif()
