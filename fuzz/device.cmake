# The instrument's replies, as they come off the wire, through the codec and the
# download sequence.
qel_add_fuzzer(NAME fuzz_device_replies
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/device/fuzz_device_replies.cpp
    LIBS qel_device)
