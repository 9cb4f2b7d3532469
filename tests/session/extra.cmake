# The transport tests compute every HMAC with OpenSSL, never with the engine.
find_package(OpenSSL REQUIRED)
target_link_libraries(test_session PRIVATE OpenSSL::Crypto)
# The session flow tests run whole sessions over the built default device tree.
add_dependencies(test_session dme_default_tree)
target_compile_definitions(test_session PRIVATE DME_DEFAULT_TREE_DIR="${DME_DEFAULT_TREE_DIR}")
