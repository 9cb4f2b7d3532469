# The authentication tests check digests against OpenSSL's MD5 and Base64.
find_package(OpenSSL REQUIRED)
target_link_libraries(test_cmdproc PRIVATE OpenSSL::Crypto)
