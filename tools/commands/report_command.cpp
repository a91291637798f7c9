// SPDX-License-Identifier: MIT
// `artifact-scan report`: the page of a saved report.

#include "commands/report_command.h"

#include "common/exit_status.h"
#include "common/output_file.h"
#include "report/report_file.h"
#include "report/report_html.h"

namespace artifact_scan {

// Both paths are checked before the report is read, and the page is complete in memory before it
// is written, so a report that cannot be used leaves the output unwritten.
int run_report_command(const ReportSettings& settings) {
    std::string error;
    const auto target = check_output("--html", settings.html_path, error);
    if (!target) return report_error(error);
    if (!check_distinct_outputs({*target}, {settings.report_path}, error)) return report_error(error);
    const auto report = read_report_file(settings.report_path, error);
    if (!report) return report_error(error);
    // Holds the report's directory and the page's. A page on stdout has no directory, so that path
    // stays empty. absolute is needed for a bare name such as "page.html", whose parent path would
    // otherwise be empty too.
    const ReportPictures pictures{std::filesystem::path(settings.report_path).parent_path(), {},
                                  settings.html_path == "-" ? std::filesystem::path()
                                                            : std::filesystem::absolute(settings.html_path).parent_path()};
    const auto page = report_html(*report, pictures, error);
    if (!page) return report_error(settings.report_path + ": " + error);
    if (!write_output(*target, *page, error)) return report_error(error);
    return 0;
}

}  // namespace artifact_scan
