# The engine tests run over the built default device tree; the digests they
# expect come from OpenSSL (through the test support library).
add_dependencies(test_engine dme_default_tree)
target_compile_definitions(test_engine PRIVATE DME_DEFAULT_TREE_DIR="${DME_DEFAULT_TREE_DIR}"
                           DME_DEFAULT_DM_SERVER_URL="${DME_DEFAULT_DM_SERVER_URL}")
