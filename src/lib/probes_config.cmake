# Probe selection and collector assembly (package lib). Included from
# src/CMakeLists.txt, so paths are relative to src/.
quenmar_library(quenmar_probes_config
  SOURCES lib/probes_config.cc
  DEPS quenmar_collector quenmar_probes quenmar_probes_network quenmar_probes_dumpsys
       quenmar_helpers_ids quenmar_util quenmar_log quenmar_base
)

# Starts collectors on the simulated device: they write the work directory's
# results file and run its dumpsys.
quenmar_test(probes_config_test
  SOURCES lib/probes_config_test.cc
  DEPS quenmar_probes_config
  DEVICE
)
