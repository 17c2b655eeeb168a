# The bar the presenter's bytes are held to, by the benchmark and by the
# presenter's tests: one library for both builds.
include_guard(GLOBAL)
add_library(tintwell_minimal_encoding STATIC ${CMAKE_CURRENT_LIST_DIR}/minimal_encoding.cpp)
target_include_directories(tintwell_minimal_encoding PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tintwell_minimal_encoding PUBLIC tintwell_core)
