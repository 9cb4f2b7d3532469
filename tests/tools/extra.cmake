# The dmtool tests run the built program.
add_dependencies(test_tools dmtool)
target_compile_definitions(test_tools PRIVATE DMTOOL_PATH="$<TARGET_FILE:dmtool>")
