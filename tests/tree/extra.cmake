# test_tree parses XML (fixtures and libwbxml's output) with expat.
find_package(EXPAT REQUIRED)
target_link_libraries(test_${name} PRIVATE EXPAT::EXPAT)
