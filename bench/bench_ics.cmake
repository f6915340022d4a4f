# libical is the reference the reader is measured against.
pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
target_link_libraries(${name} PRIVATE PkgConfig::LIBICAL)
