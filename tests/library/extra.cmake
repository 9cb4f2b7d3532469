add_dependencies(test_library dme)
target_compile_definitions(test_library PRIVATE DME_SHARED_LIBRARY="$<TARGET_FILE:dme>")
target_link_libraries(test_library PRIVATE ${CMAKE_DL_LIBS})
