# libwbxml and expat are the independent reference codecs the SyncML tests
# compare with.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WBXML REQUIRED IMPORTED_TARGET libwbxml2)
find_package(EXPAT REQUIRED)
target_link_libraries(test_syncml PRIVATE PkgConfig::WBXML EXPAT::EXPAT)
