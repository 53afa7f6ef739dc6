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

// True in a cross build whose tests run under user-mode emulation
// (qemu-user): there the emulator is part of every test process, and /proc
// shows the emulator's view of emulated programs (their exe link, names and
// open descriptors are qemu's).
inline bool UnderEmulation() {
#ifdef QUENMAR_TEST_EMULATED
  return true;
#else
  return false;
#endif
}

}  // namespace quenmar::testing
