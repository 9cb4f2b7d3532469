# OpenSSL judges the digest and Base64 results on random inputs.
find_package(OpenSSL REQUIRED)
target_link_libraries(test_util PRIVATE OpenSSL::Crypto)
