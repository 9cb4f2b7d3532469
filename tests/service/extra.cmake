# The service tests load the built default device tree and run dmtool on it.
add_dependencies(test_service dmtool dme_default_tree)
target_compile_definitions(test_service PRIVATE
  DMTOOL_PATH="$<TARGET_FILE:dmtool>"
  DME_DEFAULT_TREE_DIR="${DME_DEFAULT_TREE_DIR}")
