# The authentication tests check digests against OpenSSL's MD5 and Base64.
find_package(OpenSSL REQUIRED)
target_link_libraries(test_cmdproc PRIVATE OpenSSL::Crypto)
# The command processor runs server messages against the built default device tree.
add_dependencies(test_cmdproc dme_default_tree)
target_compile_definitions(test_cmdproc PRIVATE DME_DEFAULT_TREE_DIR="${DME_DEFAULT_TREE_DIR}")
