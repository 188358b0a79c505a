# qel_add_test(NAME name SOURCES ... LIBS ... [UMOCKDEV] [THREADS] [TIMEOUT s])
#
# One Qt Test executable per unit, in build/tests, run by ctest with the offscreen
# platform and a scratch TMPDIR of its own. UMOCKDEV runs it under the umockdev
# preload so the real libusb path meets the virtual instrument. THREADS puts it among
# the tests the ThreadSanitizer build runs (the label "threads": the server worker's).
enable_testing()

if(QEL_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
        OUTPUT_VARIABLE QEL_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

function(qel_add_test)
    cmake_parse_arguments(T "UMOCKDEV;THREADS" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(QEL_SANITIZE)
        # The leak checker's tracer sometimes crashes at exit after a clean run; such a
        # run (and only such a run) is repeated once (scripts/sanitizer-retry.sh).
        add_test(NAME ${T_NAME}
                 COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/sanitizer-retry.sh $<TARGET_FILE:${T_NAME}>)
    else()
        add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set(scratch ${CMAKE_BINARY_DIR}/tests/tmp/${T_NAME})
    file(MAKE_DIRECTORY ${scratch})
    # intercept_tls_get_addr=0: the leak checker keeps no list of the dynamic TLS blocks,
    # whose stale entries (a library's TLS after it was unloaded) made its tracer crash
    # at exit after clean runs.
    set(env
        QT_QPA_PLATFORM=offscreen
        TMPDIR=${scratch}
        LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
    if(T_UMOCKDEV)
        if(QEL_SANITIZE)
            # Handed to the test program alone by sanitizer-retry.sh, not to its shell.
            list(APPEND env "QEL_TEST_PRELOAD=${QEL_ASAN_RUNTIME}:libumockdev-preload.so.0")
        else()
            list(APPEND env "LD_PRELOAD=libumockdev-preload.so.0")
        endif()
    endif()
    if(QEL_TSAN)
        # A report fails the test (exitcode), also one of a program the test runs
        # (qel-cli); tests/tsan.supp says what it hides and why. die_after_fork=0: the
        # tests start programs with QProcess, whose child of the multi-threaded test
        # only runs exec; the sanitizer would end the child all the same.
        list(APPEND env
            "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp:exitcode=66:second_deadlock_stack=1:history_size=4:die_after_fork=0")
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 2")
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
    if(T_THREADS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS threads)
        set_property(GLOBAL APPEND PROPERTY QEL_THREAD_TESTS ${T_NAME})
    endif()
endfunction()
