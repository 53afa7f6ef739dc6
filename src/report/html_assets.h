#pragma once

// The style sheet and scripts that every report carries inline.

namespace quenmar::report {

extern const char kReportCss[];
// Runs first: notes every script error of the page.
extern const char kErrorCatcherJs[];
// Draws the charts from the embedded data and makes the tables sortable.
extern const char kReportJs[];
// Runs last: leaves on <body> what the page shows and how many script
// errors it met, for a reader (or a test) of the rendered page.
extern const char kSelfCheckJs[];

}  // namespace quenmar::report
