# The workflow tests run whole sessions over the built default device tree.
add_dependencies(test_engine dme_default_tree)
target_compile_definitions(test_engine PRIVATE DME_DEFAULT_TREE_DIR="${DME_DEFAULT_TREE_DIR}")
