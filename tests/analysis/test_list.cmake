# The core's test sources that run wherever the core does, the page's
# WebAssembly build included (web/CMakeLists.txt reads this list too).
set(KORVANTA_ANALYSIS_TESTS
    byte_reader_test.cpp
    board_catalogue_test.cpp
    block_stamp_test.cpp
    block_extract_test.cpp
    image_comparison_test.cpp
    inspection_test.cpp
    rejection_hints_test.cpp
    flash_map_test.cpp
    image_file_test.cpp
    sample_image_test.cpp
    word_search_test.cpp
    thread_start_test.cpp
)
