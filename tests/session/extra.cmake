# The transport tests compute every HMAC with OpenSSL, never with the engine.
find_package(OpenSSL REQUIRED)
target_link_libraries(test_session PRIVATE OpenSSL::Crypto)
