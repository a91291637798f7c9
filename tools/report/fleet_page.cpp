// SPDX-License-Identifier: MIT
// The fleet's page: its verdict, its hosts and devices worst first, the
// clean-frame fingerprints by kind and the hosts not tested, as HTML.

#include "report/fleet_page.h"

#include <algorithm>
#include <set>
#include <vector>

#include "common/exit_status.h"
#include "report/html_text.h"
#include "report/report_pictures.h"

namespace artifact_scan {

namespace {

using Json = nlohmann::ordered_json;

// As the run's page: nothing fetched, so the page reads the same offline,
// attached to a ticket; and the same colours for the same verdicts.
constexpr const char* page_head = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
)";

// Host names, device names and results come from the reports and may be
// long words: cells break anywhere rather than push the table past the
// window.
constexpr const char* page_style = R"(<style>
:root { color-scheme: light; --ink: #1d2128; --muted: #5b6270; --line: #d8dce3; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; color: var(--ink); background: #f5f6f8; }
main { max-width: 1200px; margin: 0 auto; padding: 0 20px 40px; }
.banner { padding: 22px 20px; color: #fff; }
.banner h1 { margin: 0 auto; max-width: 1160px; font-size: 28px; overflow-wrap: anywhere; }
.banner ul { margin: 6px auto 0; max-width: 1160px; padding-left: 20px; font-size: 15px; overflow-wrap: anywhere; }
.banner a { color: #fff; font-weight: 600; }
section { background: #fff; border: 1px solid var(--line); border-radius: 8px; margin: 18px 0; padding: 14px 18px; }
h2 { font-size: 19px; margin: 4px 0 10px; }
h3 { font-size: 16px; margin: 16px 0 6px; overflow-wrap: anywhere; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: 3px 16px; margin: 0; }
dt { color: var(--muted); }
dd { margin: 0; overflow-wrap: anywhere; }
table { border-collapse: collapse; width: 100%; font-size: 14px; }
th, td { text-align: left; padding: 5px 8px; border-bottom: 1px solid var(--line); vertical-align: top; overflow-wrap: anywhere; }
th { overflow-wrap: normal; }
td.number, th.number { text-align: right; font-variant-numeric: tabular-nums; }
.kind { display: inline-block; color: #fff; border-radius: 4px; padding: 1px 8px; font-size: 13px; white-space: nowrap; }
tr.disagrees td { background: #fbe9e7; }
code { font: 13px/1.4 ui-monospace, "DejaVu Sans Mono", monospace; overflow-wrap: anywhere; }
.note { color: var(--muted); }
footer { color: var(--muted); font-size: 13px; }
@media (max-width: 760px) {
  main { padding: 0 8px 24px; }
  section { padding: 10px; }
  thead { display: none; }
  table, tbody, tr, td { display: block; }
  tr { padding: 4px 0; border-bottom: 1px solid var(--line); }
  td, td.number { border: 0; padding: 1px 4px; text-align: left; }
  td[data-label]::before { content: attr(data-label) ": "; color: var(--muted); }
}
</style>
)";

// A device's kind as the merge names it, in words and in its colour.
struct KindLook {
    // The key as the merged document spells it. It is null in the fallback kind_look returns, so
    // read it only from entries of the table.
    const char* name;
    // Null for a kind outside the table; kind_badge then shows the kind's own name in its place.
    const char* words;
    // Picks the badge's CSS class through verdict_class, so a kind takes the colour of a verdict
    // and has none of its own.
    Verdict look;
};
// Matched by exact name, so the order of the entries does not matter. Hung, crashed, lost and
// gpu_errors share one colour and differ by their words alone. A kind added here that should come
// after the hosts not tested also has to go into the set in add_devices.
constexpr KindLook kind_looks[] = {
    {"scanner_fault", "scanner fault", Verdict::scanner_fault},
    {"hung", "hung", Verdict::gpu_errors},
    {"crashed", "crashed", Verdict::gpu_errors},
    {"lost", "lost", Verdict::gpu_errors},
    {"gpu_errors", "GPU errors", Verdict::gpu_errors},
    {"not_tested", "not tested", Verdict::not_tested},
    {"incomplete", "incomplete", Verdict::incomplete},
    {"no_gpu_tested", "no GPU tested", Verdict::no_gpu},
    {"clean", "clean", Verdict::clean},
};

// A linear search that returns a copy, so the caller holds nothing that points into a temporary.
// The fallback's null words tell the caller that the name was not found.
KindLook kind_look(const std::string& name) {
    for (const KindLook& look : kind_looks)
        if (name == look.name) return look;
    // A kind this page does not know is shown as it is, and never green.
    return {nullptr, nullptr, Verdict::not_tested};
}

// The name goes through html_escape even when it is one of the table's, because an unknown one is
// text straight from the document.
std::string kind_badge(const std::string& name) {
    const KindLook look = kind_look(name);
    return "<span class=\"kind " + std::string(verdict_class(look.look)) + "\">" +
           html_escape(look.words ? look.words : name) + "</span>";
}

// Empty for a missing key and for a value of another type, so one odd field blanks its cell and
// does not throw halfway through the page. The text is raw: callers escape it when they put it
// into HTML.
std::string text_at(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The number as its JSON text, so a count of 18 prints as 18 with no rounding or locale. A missing
// or non-numeric value gives "-", which keeps "not recorded" apart from 0.
std::string number_at(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number() ? found->dump() : std::string("-");
}

// A status that is missing or not an integer becomes exit_error and not exit_clean, so an entry
// without a readable status cannot pass for a clean one.
int status_at(const Json& object) {
    const auto found = object.find("exit_status");
    return found != object.end() && found->is_number_integer() ? found->get<int>() : exit_error;
}

// Returns a reference into `object`, or to one shared empty array that outlives the call, so
// callers can loop without testing first. `object` must outlive the reference: pass the document
// or a part of it, not a temporary.
const Json& array_at(const Json& object, const char* key) {
    static const Json empty = Json::array();
    const auto found = object.find(key);
    return found != object.end() && found->is_array() ? *found : empty;
}

// A cell named by its column, for a narrow window that shows each row's
// cells one under the other.
std::string cell(const char* label, const std::string& content, bool number = false) {
    // `content` is inserted as HTML, since some cells hold a link, a badge or a code element. Text
    // from the document must therefore be escaped by the caller. `label` goes into the attribute
    // unescaped and has to stay a plain literal.
    return std::string("<td") + (number ? " class=\"number\"" : "") + " data-label=\"" + label + "\">" + content +
           "</td>";
}

// For a result of "clean" with exit_status 0 this gives "clean (0)". An entry without a status
// shows the number of exit_error, as status_at reads it.
std::string verdict_cell(const Json& entry) {
    return html_escape(text_at(entry, "result")) + " (" + std::to_string(status_at(entry)) + ")";
}

// The link is looked up by the device's "report" text, so the keys of `run_pages` must spell the
// path exactly as the document does; "./a.json" would not find "a.json". Without a match the host
// stays plain text.
std::string host_cell(const Json& device, const std::map<std::string, FileLink>& run_pages) {
    const std::string host = html_escape(text_at(device, "host"));
    const auto page = run_pages.find(text_at(device, "report"));
    if (page == run_pages.end()) return host;
    return "<a class=\"run-page\" href=\"" + html_escape(page->second.href) + "\">" + host + "</a>";
}

// One row of seven cells, in the order of the header add_devices writes. host_not_tested_row has
// to keep the same seven, or the columns shift.
std::string device_row(const Json& device, const std::map<std::string, FileLink>& run_pages) {
    const std::string kind = text_at(device, "kind");
    // A device that never started has no count of GPU errors, not a count of 0.
    const bool never_started = text_at(device, "ended") == "not started" && status_at(device) == exit_error;
    // An id of "gpu0" with the name "Card" becomes "gpu0 (Card)". A name equal to the id is not
    // repeated, and an empty one adds no empty brackets.
    std::string name = text_at(device, "id");
    if (const std::string full = text_at(device, "name"); !full.empty() && full != name) name += " (" + full + ")";
    return "<tr class=\"device\" data-kind=\"" + html_escape(kind) + "\">" + cell("Host", host_cell(device, run_pages)) +
           cell("Started (UTC)", html_escape(text_at(device, "started_utc"))) + cell("Device", html_escape(name)) +
           cell("Frames", number_at(device, "frames_scanned"), true) +
           cell("GPU errors", never_started ? std::string("-") : number_at(device, "gpu_error_frames"), true) +
           cell("Kind", kind_badge(kind)) + cell("Verdict", verdict_cell(device)) + "</tr>\n";
}

// A host without a run has nothing to count, so its cells hold "-" and not 0. The kind is fixed
// here because these entries are drawn as not tested whatever they contain.
std::string host_not_tested_row(const Json& host) {
    return "<tr class=\"host-not-tested\" data-kind=\"not_tested\">" + cell("Host", html_escape(text_at(host, "host"))) +
           cell("Started (UTC)", "-") + cell("Device", "-") + cell("Frames", "-", true) + cell("GPU errors", "-", true) +
           cell("Kind", kind_badge("not_tested")) + cell("Verdict", verdict_cell(host)) + "</tr>\n";
}

// The fleet's verdict: the merge's exit status, and a pass only where every
// device tested is a GPU that ran clean and no host is missing; a clean
// CPU rasteriser tested no GPU.
struct FleetVerdict {
    // Colours the banner. It can differ from the look the exit status alone suggests, as with a
    // clean status and no GPU.
    Verdict look;
    std::string headline;
};

// The merge's exit status picks the headline, and the device list can only withhold the pass. A
// document without a verdict reads as exit_error and ends in the default case.
FleetVerdict fleet_verdict(const Json& merged) {
    const int status = status_at(merged.contains("verdict") ? merged["verdict"] : Json::object());
    const Json& devices = array_at(merged, "devices");
    // all_of is true for an empty list, so the test for an empty `devices` is what stops a fleet
    // without devices from passing. The kind must be exactly "clean": one device of kind
    // "no_gpu_tested" among ten clean ones makes this false.
    const bool every_gpu_clean =
        !devices.empty() && array_at(merged, "hosts_not_tested").empty() &&
        std::all_of(devices.begin(), devices.end(), [](const Json& device) { return text_at(device, "kind") == "clean"; });
    switch (status) {
        case exit_clean:
            // The one way to the passing look: a clean status and every_gpu_clean together. A
            // clean status alone falls through to the no_gpu headline below.
            if (every_gpu_clean) return {Verdict::clean, "Fleet passed: every device is a GPU that ran clean"};
            return {Verdict::no_gpu, "No pass: not every device tested is a GPU"};
        case exit_gpu_errors: return {Verdict::gpu_errors, "GPU errors in the fleet"};
        case exit_scanner_fault: return {Verdict::scanner_fault, "Scanner fault: the fleet's findings cannot be trusted"};
        case exit_incomplete: return {Verdict::incomplete, "No pass: runs stopped before their end"};
        // Also takes statuses this switch has no case for, so an unfamiliar number reads as no
        // pass.
        default: return {Verdict::not_tested, "No pass: not every host and device was tested"};
    }
}

void add_banner(std::string& html, const Json& merged, const FleetVerdict& verdict) {
    // The key is tested first because operator[] on a const document needs it to be there. The
    // conditional yields a copy, and binding it to this reference keeps that copy alive to the end
    // of the function.
    const Json& verdict_entry = merged.contains("verdict") ? merged["verdict"] : Json::object();
    const int status = status_at(verdict_entry);
    html += "<header class=\"banner " + std::string(verdict_class(verdict.look)) + "\" id=\"verdict\"><h1>" +
            html_escape(verdict.headline) + "</h1><ul><li>" + html_escape(text_at(verdict_entry, "result")) +
            "</li><li>exit status " + std::to_string(status) + "</li>";
    const Json& not_tested = array_at(merged, "hosts_not_tested");
    // The line on expected hosts appears only when the document has such a list; without one there
    // is no total to measure against.
    if (const auto expected = merged.find("expected_hosts"); expected != merged.end() && expected->is_array()) {
        // A host skipped need not have been expected: count by name.
        std::set<std::string> missing;
        // A set, so a host listed twice as not tested counts as one name.
        for (const Json& host : not_tested) missing.insert(text_at(host, "host"));
        // With a, b and c expected and b and d not tested, this counts a and c and the line reads
        // "2 of 3". Subtracting the length of the not-tested list would give 1, as d was never
        // expected. An entry that is not a string stays in the total but does not count as tested.
        const auto tested = std::count_if(expected->begin(), expected->end(), [&](const Json& host) {
            return host.is_string() && missing.count(host.get<std::string>()) == 0;
        });
        html += "<li>" + std::to_string(tested) + " of " + std::to_string(expected->size()) +
                " expected hosts tested</li>";
    }
    // The link's target is the section add_hosts_not_tested writes, and that function leaves it
    // out for the same empty list. Keep the two conditions and the id in step, or the link leads
    // nowhere.
    if (!not_tested.empty())
        html += "<li><a href=\"#hosts-not-tested\">" + std::to_string(not_tested.size()) +
                (not_tested.size() == 1 ? " host" : " hosts") + " not tested</a></li>";
    html += "</ul></header>\n";
}

// Rows follow the document's order and are not sorted here, so the "worst first" of the heading
// rests on the merge having ordered its devices.
void add_devices(std::string& html, const Json& merged, const std::map<std::string, FileLink>& run_pages) {
    html += "<section id=\"fleet\"><h2>Hosts and devices, worst first</h2><table class=\"fleet\"><thead><tr>"
            "<th>Host</th><th>Started (UTC)</th><th>Device</th><th class=\"number\">Frames</th>"
            "<th class=\"number\">GPU errors</th><th>Kind</th><th>Verdict</th></tr></thead><tbody>\n";
    // As in the merge's table: hosts not tested among the devices not
    // tested, before those that ran.
    const std::set<std::string> after_not_tested = {"incomplete", "no_gpu_tested", "clean"};
    // Makes sure the host rows are written once, whether the loop or the line after it places
    // them.
    bool hosts_shown = false;
    const auto host_rows = [&] {
        for (const Json& host : array_at(merged, "hosts_not_tested")) html += host_not_tested_row(host);
        hosts_shown = true;
    };
    for (const Json& device : array_at(merged, "devices")) {
        // For devices of kinds hung, not_tested, incomplete and clean, the host rows go in just
        // before the incomplete one. A kind missing from the set, an unknown one included, does
        // not trigger them.
        if (!hosts_shown && after_not_tested.count(text_at(device, "kind")) > 0) host_rows();
        html += device_row(device, run_pages);
    }
    // Reached with the rows still unwritten when no device has one of the later kinds, or when
    // there are no devices at all. Without it those hosts would be missing from the table.
    if (!hosts_shown) host_rows();
    html += "</tbody></table></section>\n";
}

// "Vulkan NVIDIA RTX A4000, 550.54, nvidia, 256x144, offscreen, scene".
std::string kind_words(const Json& kind) {
    // Text parts that are missing are left out together with their comma. The size is not
    // optional: a kind without width and height still shows "-x-", so the heading is never blank.
    std::string words;
    for (const char* key : {"api", "name", "version", "driver"})
        if (const std::string part = text_at(kind, key); !part.empty()) words += (words.empty() ? "" : ", ") + part;
    words += (words.empty() ? "" : ", ") + number_at(kind, "width") + "x" + number_at(kind, "height");
    for (const char* key : {"render_target", "scene"})
        if (const std::string part = text_at(kind, key); !part.empty()) words += ", " + part;
    return words;
}

// Devices that must draw the same clean frame, by kind: those outside their
// kind's majority first, each with its fingerprint.
void add_fingerprints(std::string& html, const Json& merged) {
    // The vector keeps the groups in the order their kinds first appear, which the map alone would
    // lose by sorting its keys. The members point into `merged`, which is const and outlives them.
    std::vector<std::pair<std::string, std::vector<const Json*>>> groups;  // by the kind's JSON text
    std::map<std::string, std::size_t> group_of;
    for (const Json& device : array_at(merged, "devices")) {
        const auto frame = device.find("clean_frame");
        // Devices without a clean frame object are left out of the groups, so the code below may
        // index "clean_frame" without testing for it.
        if (frame == device.end() || !frame->is_object()) continue;
        // Devices share a group when their kinds have identical JSON text. The order of the keys
        // counts as well, as ordered_json keeps them as they were written. Devices whose frame
        // names no kind share the empty key.
        const std::string key = frame->contains("kind") ? (*frame)["kind"].dump() : std::string();
        // emplace leaves an existing entry alone, so `at` gives the group's index either way and
        // `fresh` is true the first time a key is seen. The index is the vector's size before the
        // push on the next line, which is where the new group lands.
        const auto [at, fresh] = group_of.emplace(key, groups.size());
        if (fresh) groups.push_back({key, {}});
        groups[at->second].second.push_back(&device);
    }
    html += "<section id=\"fingerprints\"><h2>Clean frames by device kind</h2>";
    if (groups.empty()) html += "<p class=\"note\">no report holds a clean frame's fingerprint</p>";
    for (auto& [key, members] : groups) {
        // A frame counts as agreeing unless it holds an explicit false. The type is tested before
        // get<bool>, which throws for another type.
        const auto agrees = [](const Json* device) {
            const Json& frame = (*device)["clean_frame"];
            return !frame.contains("agrees") || !frame["agrees"].is_boolean() || frame["agrees"].get<bool>();
        };
        // Brings the disagreeing devices to the front and keeps the document's order within both
        // parts. With B disagreeing among A, B and C, the rows come out as B, A, C.
        std::stable_partition(members.begin(), members.end(), [&](const Json* device) { return !agrees(device); });
        const std::size_t differing = static_cast<std::size_t>(
            std::count_if(members.begin(), members.end(), [&](const Json* device) { return !agrees(device); }));
        // Each group got a member when it was made, so front() exists. Any member would do, since
        // they all share the kind's text.
        const Json& kind = (*members.front())["clean_frame"].contains("kind") ? (*members.front())["clean_frame"]["kind"]
                                                                               : Json::object();
        html += "<h3 class=\"fingerprint-kind\">" + html_escape(kind_words(kind)) + "</h3><p class=\"note\">" +
                std::to_string(members.size()) + (members.size() == 1 ? " device" : " devices") + ", " +
                std::to_string(differing) + " disagreeing with their kind</p><table class=\"fingerprints\"><thead><tr>"
                "<th>Host</th><th>Device</th><th>Clean frame (SHA-256)</th><th>With its kind</th></tr></thead><tbody>";
        for (const Json* device : members) {
            const Json& frame = (*device)["clean_frame"];
            // Matters only for a device that disagrees: it tells a device outside its kind's
            // majority from a kind that has no majority to differ from. A missing flag is read as
            // a majority.
            const bool majority = !frame.contains("majority") || !frame["majority"].is_boolean() ||
                                  frame["majority"].get<bool>();
            const std::string with_kind = agrees(device) ? "agrees"
                                          : majority    ? "differs from its kind's majority"
                                                        : "no majority among its kind";
            // The class "disagrees" is the one the style sheet tints, so it has to match the name
            // there.
            html += std::string("<tr class=\"") + (agrees(device) ? "agrees" : "disagrees") + "\">" +
                    cell("Host", html_escape(text_at(*device, "host"))) +
                    cell("Device", html_escape(text_at(*device, "id"))) +
                    cell("Clean frame", "<code>" + html_escape(text_at(frame, "sha256")) + "</code>") +
                    cell("With its kind", with_kind) + "</tr>";
        }
        html += "</tbody></table>\n";
    }
    html += "</section>\n";
}

// Writes nothing for an empty list, so a fully tested fleet has no empty table. The same hosts
// also have rows in the main table; here they get the cause and the reason.
void add_hosts_not_tested(std::string& html, const Json& merged) {
    const Json& hosts = array_at(merged, "hosts_not_tested");
    if (hosts.empty()) return;
    html += "<section id=\"hosts-not-tested\"><h2>Hosts not tested</h2><table class=\"not-tested\"><thead><tr>"
            "<th>Host</th><th>Why</th><th>Reason given</th></tr></thead><tbody>";
    // A cause other than "skipped", a missing one included, is shown as "no report".
    for (const Json& host : hosts)
        html += "<tr>" + cell("Host", html_escape(text_at(host, "host"))) +
                cell("Why", text_at(host, "cause") == "skipped" ? "skipped before the run" : "no report") +
                cell("Reason given", html_escape(text_at(host, "reason"))) + "</tr>";
    html += "</tbody></table></section>\n";
}

// A run whose verdict is worse than every one of its devices' (no GPU
// found, an output that could not be written): else the banner's status
// would be left unexplained by the table.
void add_runs_worse_than_their_devices(std::string& html, const Json& merged) {
    // The rows are gathered first, so that the heading is written only when there is something to
    // put under it.
    std::string rows;
    for (const Json& run : array_at(merged, "runs")) {
        // Starting at exit_clean means a run with no devices is listed as soon as its own status
        // ranks above clean.
        int worst = exit_clean;
        // Devices belong to a run by their "report" text. The scan covers the whole device list
        // for each run, so the cost is runs times devices.
        for (const Json& device : array_at(merged, "devices"))
            if (text_at(device, "report") == text_at(run, "report")) worst = worse_status(worst, status_at(device));
        // Compared by verdict_rank and not by the status numbers. An equal rank is left out,
        // because a device row already accounts for the run's status.
        if (verdict_rank(status_at(run)) > verdict_rank(worst))
            rows += "<tr>" + cell("Host", html_escape(text_at(run, "host"))) +
                    cell("Started (UTC)", html_escape(text_at(run, "started_utc"))) + cell("Verdict", verdict_cell(run)) +
                    "</tr>";
    }
    if (rows.empty()) return;
    html += "<section id=\"runs\"><h2>Runs worse than their devices</h2><table><thead><tr><th>Host</th>"
            "<th>Started (UTC)</th><th>Verdict</th></tr></thead><tbody>" +
            rows + "</tbody></table></section>\n";
}

}  // namespace

// Builds the page's name and leaves the search to PictureCache. For "runs/a.json" the folder is
// "runs" and the name looked up is "a.html".
std::optional<FileLink> run_page_beside(const std::string& report_path, const std::filesystem::path& page_folder) {
    const std::filesystem::path report(report_path);
    // A report already named ".html" would be taken for its own page once the extension is
    // replaced. A path that ends in a separator has no file name to build one from.
    if (report.extension() == ".html" || report.filename().empty()) return std::nullopt;
    // A bare "a.json" has an empty parent path, which stands for the current folder and is spelled
    // "." here. The page folder gets the same treatment on the next line.
    const std::filesystem::path folder = report.parent_path().empty() ? std::filesystem::path(".") : report.parent_path();
    const ReportPictures rules{folder, {}, page_folder.empty() ? std::filesystem::path(".") : page_folder};
    PictureCache files(rules);
    return files.link(std::filesystem::path(report.filename()).replace_extension(".html").string());
}

// The verdict is worked out once and used for both the title and the banner, so the two cannot
// differ. The add_ functions append to one string, so the order of the calls is the order of the
// page.
std::string fleet_page_html(const nlohmann::ordered_json& merged, const std::map<std::string, FileLink>& run_pages) {
    const FleetVerdict verdict = fleet_verdict(merged);
    std::set<std::string> hosts;
    // Counts hosts by name over the runs: two runs on one host count once, and a host not tested
    // that has no run is not in the title's number.
    for (const Json& run : array_at(merged, "runs")) hosts.insert(text_at(run, "host"));
    std::string html = page_head;
    html += "<title>" + html_escape(verdict.headline) + " - " + std::to_string(hosts.size()) +
            (hosts.size() == 1 ? " host" : " hosts") + " - artifact-scan</title>\n";
    html += page_style;
    html += verdict_styles;
    html += "</head>\n<body>\n";
    add_banner(html, merged, verdict);
    html += "<main>\n";
    add_devices(html, merged, run_pages);
    add_hosts_not_tested(html, merged);
    add_runs_worse_than_their_devices(html, merged);
    add_fingerprints(html, merged);
    html += "<footer>Made by artifact-scan merge";
    // The key is tested first, as operator[] on a const document needs it to exist. Without a tool
    // entry the footer simply has no version.
    if (merged.contains("tool")) html += " " + html_escape(text_at(merged["tool"], "version"));
    html += "; the page is self-contained and opens offline.</footer>\n</main>\n</body>\n</html>\n";
    return html;
}

}  // namespace artifact_scan
