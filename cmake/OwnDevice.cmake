# Device tests (quenmar_test(... DEVICE)) use the simulated device's fixed
# folders and see the machine's processes. Where the machine lets a test
# program have a mount and process namespace of its own (root, or user
# namespaces), sim/own-device gives each its own device and they run side
# by side; elsewhere they take turns (a ctest resource lock).
#
#   QUENMAR_OWN_DEVICE  AUTO (default): where the machine allows it; OFF
#
# Sets QUENMAR_OWN_DEVICE_RUNNER to the wrapper when it is used.
set(QUENMAR_OWN_DEVICE AUTO CACHE STRING "run each device test program on a device of its own: AUTO or OFF")
set(QUENMAR_OWN_DEVICE_RUNNER "")

if(NOT QUENMAR_BUILD_TESTS OR QUENMAR_DEVICE_ROOT STREQUAL "" OR QUENMAR_OWN_DEVICE STREQUAL "OFF")
  return()
endif()

find_program(QUENMAR_UNSHARE unshare)
if(NOT QUENMAR_UNSHARE)
  message(STATUS "Device tests take turns: no unshare")
  return()
endif()

# As root the namespaces need nothing more; otherwise try a user namespace
# in which the tests' user is root.
foreach(OWN_DEVICE_UNSHARE "" "--user --map-root-user")
  set(runner ${CMAKE_BINARY_DIR}/own-device)
  configure_file(${PROJECT_SOURCE_DIR}/sim/own-device.in ${runner} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  execute_process(COMMAND ${runner} true RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    message(STATUS "Device tests run side by side, each on a device of its own (unshare ${OWN_DEVICE_UNSHARE})")
    set(QUENMAR_OWN_DEVICE_RUNNER ${runner})
    return()
  endif()
endforeach()
file(REMOVE ${CMAKE_BINARY_DIR}/own-device)
message(STATUS "Device tests take turns: this machine gives no mount and process namespaces")
