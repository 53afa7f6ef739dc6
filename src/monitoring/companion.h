#pragma once

// What monitoring mode exchanges with the companion launcher app: its
// marker files, its monitoring test and the three broadcasts.

#include <array>
#include <string_view>

namespace quenmar::monitoring {

// Marker files in the app's cache directory (util::LauncherCacheDir).
inline constexpr std::string_view kStartMarker = "monitoring_start";
inline constexpr std::string_view kStopMarker = "monitoring_stop";

// The app's monitoring test: its instrumentation and the parameters given
// in front of it.
inline constexpr std::string_view kInstrumentation =
    "com.velmoran.brackwell.launcher.android.test/android.support.test.runner.AndroidJUnitRunner";
inline constexpr std::array<std::string_view, 9> kInstrumentationParameters = {
    "-e", "velmoran_env",          "true",  "-e", "class", "com.velmoran.brackwell.launcher.android.MonitoringTest",
    "-e", "monitoringDurationMax", "43500",
};

// Every measure samples these probes.
inline constexpr std::array<std::string_view, 5> kProbes = {
    "network", "platformcpu", "platformmemory", "processcpu", "processmemory",
};

inline constexpr std::string_view kStartedAction = "com.velmoran.brackwell.launcher.android.STARTED_MONITORING_EVENT";
inline constexpr std::string_view kStopAction = "com.velmoran.brackwell.launcher.android.STOP_MONITORING_ACTION";
inline constexpr std::string_view kStoppedAction = "com.velmoran.brackwell.launcher.android.STOPPED_MONITORING_EVENT";
// The string extra of the stop broadcast.
inline constexpr std::string_view kStepNameExtra = "step_name";
// A step name made up when the stop marker names none: this prefix and the
// time in milliseconds since the Unix epoch.
inline constexpr std::string_view kStepNamePrefix = "monitoring_";

// The longest step name passed on; a longer one is cut.
inline constexpr std::size_t kMaxStepNameBytes = 4096;

}  // namespace quenmar::monitoring
