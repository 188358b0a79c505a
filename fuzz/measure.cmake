# The result image decoder, the derived quantities and the value texts on arbitrary bytes.
qel_add_fuzzer(NAME fuzz_msrimage SOURCES ${CMAKE_CURRENT_LIST_DIR}/measure/fuzz_msrimage.cpp
    LIBS qel_measure)
