# Package user-id lookup through "dumpsys package".
quenmar_library(quenmar_helpers_ids
  SOURCES package_ids.cc
  DEPS quenmar_util quenmar_base re2::re2
)

# Runs the simulated device's "dumpsys"; each case chooses its package list.
quenmar_test(helpers_package_ids_test
  SOURCES package_ids_test.cc
  DEPS quenmar_helpers_ids
)
