#pragma once

// The report as one self-contained HTML page: no network access, no
// external script, style sheet or font. Charts are drawn by the page's own
// script from the data embedded in it; the tables are plain HTML, which the
// script makes sortable by any column.

#include <string>
#include <string_view>
#include <vector>

#include "report/compare.h"
#include "report/run_dir.h"
#include "report/summary.h"
#include "report/summary_json.h"

namespace quenmar::report {

// `text` with &, <, >, " and ' as character references, and bytes that are
// not valid UTF-8 as U+FFFD: safe inside an element and a quoted attribute.
void AppendHtmlEscaped(std::string& out, std::string_view text);

std::string RenderHtml(const RunDir& run, const Summary& summary, const ComparisonInput* comparison = nullptr);

}  // namespace quenmar::report
