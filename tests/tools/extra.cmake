# The dmtool tests run the built program.
add_dependencies(test_tools dmtool)
target_compile_definitions(test_tools PRIVATE DMTOOL_PATH="$<TARGET_FILE:dmtool>")
# dmtool replay runs against the built default device tree.
add_dependencies(test_tools dme_default_tree)
target_compile_definitions(test_tools PRIVATE DME_DEFAULT_TREE_DIR="${DME_DEFAULT_TREE_DIR}")
