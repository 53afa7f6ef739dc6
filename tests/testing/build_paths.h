#pragma once

// Where the build put the agent and the simulated device.

#include <string>

namespace quenmar::testing {

// The built agent.
inline std::string AgentBinary() { return QUENMAR_TEST_BINARY; }

// The simulated device's folder in the build tree (fake tools in bin/).
inline std::string SimDir() { return QUENMAR_TEST_SIM_DIR; }
inline std::string SimBinDir() { return SimDir() + "/bin"; }

// The device root the agent was built with.
inline std::string DeviceRoot() { return QUENMAR_TEST_DEVICE_ROOT; }

}  // namespace quenmar::testing
