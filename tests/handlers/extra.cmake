target_include_directories(test_handlers PRIVATE ${PROJECT_SOURCE_DIR}/src)
