# Instrumentation launch, output parsing, "testsStatus.json" and
# "tests.timeline".
quenmar_library(quenmar_helpers_instrumentation
  SOURCES
    instrumentation.cc
    instrumentation_output.cc
    test_status.cc
    test_timeline.cc
  DEPS quenmar_util quenmar_log quenmar_base re2::re2
)

quenmar_test(helpers_instrumentation_output_test
  SOURCES instrumentation_output_test.cc
  DEPS quenmar_helpers_instrumentation
)
if(TARGET helpers_instrumentation_output_test)
  target_compile_definitions(helpers_instrumentation_output_test PRIVATE
    QUENMAR_HELPERS_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
endif()

# The tests' timeline from output read piece by piece, and its file.
quenmar_test(helpers_test_timeline_test
  SOURCES test_timeline_test.cc
  DEPS quenmar_helpers_instrumentation
)
if(TARGET helpers_test_timeline_test)
  target_compile_definitions(helpers_test_timeline_test PRIVATE
    QUENMAR_HELPERS_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
endif()

# Writes the work directory's "testsStatus.json".
quenmar_test(helpers_test_status_test
  SOURCES test_status_test.cc
  DEPS quenmar_helpers_instrumentation
  DEVICE
)

# Runs fake "am" programs; each case puts its own in front of PATH.
quenmar_test(helpers_instrumentation_test
  SOURCES instrumentation_test.cc
  DEPS quenmar_helpers_instrumentation
)
if(TARGET helpers_instrumentation_test)
  target_compile_definitions(helpers_instrumentation_test PRIVATE
    QUENMAR_HELPERS_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
endif()
