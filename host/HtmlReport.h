// The job report as one self-contained HTML page: inline CSS and SVG, no script, nothing
// fetched from anywhere, so it can be mailed or archived as it is.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace host {

// The page for a report as BuildReport makes it. Keys it does not find are shown as absent, so
// any report, older or newer, makes a page. Lists as long as the job's files and the log are cut
// short, pointing to the JSON report at `reportPath` ("" when none was written) for the rest.
std::string BuildHtmlReport(const nlohmann::ordered_json& report,
                            const std::string& reportPath = "");

// Text and attribute values for HTML: controls and bidirectional overrides shown as the console
// shows them (\x1b), then & < > " ' replaced by references.
std::string HtmlEscape(std::string_view text);

}  // namespace host
