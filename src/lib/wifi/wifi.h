#pragma once

// Switching the device's Wi-Fi, for the test runner and the ping watcher.

#include <string_view>

#include "base/error.h"
#include "runtime/channel.h"

namespace quenmar::lib::wifi {

// The companion app's instrumentation runner and its Wi-Fi test.
inline constexpr std::string_view kCompanionInstrumentation =
    "com.velmoran.brackwell.launcher.android.test/android.support.test.runner.AndroidJUnitRunner";
inline constexpr std::string_view kCompanionWifiClass = "com.velmoran.brackwell.launcher.android.WifiManager";
inline constexpr std::string_view kCompanionWifiTest = "setWifiEnabled";

// Switches Wi-Fi with "svc wifi enable|disable", or through the companion
// app's Wi-Fi test when that fails. "svc" has a time limit (logged when
// hit), after which the companion app is tried. A value arriving in
// `cancel`, when given, ends whichever runs and the switch fails without
// the companion app being tried. Safe to call from any thread.
base::Status SetWifiEnabled(bool wifiEnabled, const runtime::Channel<int>* cancel = nullptr);

}  // namespace quenmar::lib::wifi
