# Small helpers so that each package's CMakeLists.txt stays a few lines.

# quenmar_library(<name> SOURCES <files...> [DEPS <targets...>])
# A static library of one package; sources include headers as "pkg/dir/file.h".
# The first library, quenmar_base, compiles the precompiled headers of
# src/precompiled.h; every other library reuses them (same flags).
function(quenmar_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} quenmar_fmt Threads::Threads)
  if(name STREQUAL "quenmar_base")
    target_precompile_headers(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/precompiled.h)
  else()
    target_precompile_headers(${name} REUSE_FROM quenmar_base)
  endif()
endfunction()

# quenmar_on_own_device(<target> <props variable>)
# Makes the tests of <target> device tests: each run by the own-device
# wrapper, or else holding the device lock; their test properties are
# appended to <props variable>.
function(quenmar_on_own_device target props_var)
  set(props ${${props_var}})
  if(QUENMAR_OWN_DEVICE_RUNNER)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
      ${QUENMAR_OWN_DEVICE_RUNNER} ${CMAKE_CROSSCOMPILING_EMULATOR})
  else()
    list(APPEND props RESOURCE_LOCK quenmar_device)
  endif()
  # Device tests take seconds where others take milliseconds: started first,
  # the longest of them do not end a test run that has nothing else left.
  set(${props_var} ${props} COST 10 PARENT_SCOPE)
endfunction()

# quenmar_test(<name> SOURCES <files...> [DEPS <targets...>] [DEVICE])
# A GoogleTest executable; every case becomes one ctest test. DEVICE marks
# tests that use the simulated device (its fixed folders, its apps) or look
# for processes by name in /proc: each runs on a device of its own where the
# machine allows it, and otherwise never at the same time as another (see
# OwnDevice.cmake).
function(quenmar_test name)
  if(NOT QUENMAR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "DEVICE" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quenmar_testing GTest::gmock GTest::gtest)
  target_precompile_headers(${name} REUSE_FROM quenmar_testing)
  set(props TIMEOUT 300)
  if(ARG_DEVICE)
    quenmar_on_own_device(${name} props)
  endif()
  # Parameterised tests are named by their generators: no printed values
  # (raw bytes of the parameter) in the test names.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${props})
endfunction()
