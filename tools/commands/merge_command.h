// SPDX-License-Identifier: MIT
// `artifact-scan merge` as the command line hands it over: the reports of many runs, and where
// the merged JSON goes.
#pragma once

#include <string>
#include <vector>

namespace artifact_scan {

struct MergeSettings {
    std::vector<std::string> report_paths;  // reports written by `stress --json`
    std::string json_path;  // empty for the table on stdout; "-" for JSON on stdout
    // The fleet's page (--html): empty for none; "-" for the page on stdout
    // instead of the table.
    std::string html_path;
    // The hosts that should have left a report (--expect-hosts, as typed: a
    // file of names, one a line, or a comma-separated list); empty when
    // not given. Each without a report is a host not tested.
    std::string expected_hosts;
    // Hosts left out before the run, as HOST=REASON (--skipped): not
    // tested either, with the reason.
    std::vector<std::string> skipped_hosts;
};

// `artifact-scan merge REPORT.json...`: the devices of many runs (a fleet's
// reports, one or more a machine) in one table, worst first, and as one
// JSON document, each device counted by its kind (a scanner fault, hung,
// crashed, lost, GPU errors, not tested, incomplete, no GPU tested, clean).
// Its exit status is the worst of every run's and every device's verdict,
// in the order stress ranks them, a device's taken at the worst its figures
// show; a file that is missing, no report or the same run as another gets
// one line and 2, before anything is written. A merged document among the
// files (an earlier merge's, beside its reports) is named and left out.
// Expected hosts without a report and skipped hosts are listed as not
// tested, and make the fleet's status 2 at least. --html draws the same
// merged document as a page (see report/fleet_page.h).
int run_merge_command(const MergeSettings& settings);

}  // namespace artifact_scan
