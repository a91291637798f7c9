#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""artifact-scan.exe run end to end, as a Windows user runs it, under Wine.

    wine_rows.py list
        The rows, one name a line (CTest makes a test of each).
    wine_rows.py run CONFIG ROW
        Runs one row. CONFIG is the JSON file the build writes: the
        programs, the emulator that runs them, the native Linux tool to
        compare with, the schema folder.

Every row starts the Windows programs through the emulator with Windows
paths (Z:\\...), and checks the exit status, what they printed and the files
they wrote. Exit status 0: the row passed; 1: it failed, every failed check
printed; 77: it was skipped, with the reason (no Vulkan device under Wine,
no native tool named, a limit of Wine's), unless the environment asks for
the missing piece (KIV_REQUIRE_VULKAN=1, KIV_REQUIRE_NATIVE_TOOL=1), which
makes it a failure.

The standard library only: the build machine's Python needs nothing more
(the schema check, tests/tool/support/check_outputs.py, brings its own).
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib

SKIPPED = 77


class Skip(Exception):
    pass


class Failed(Exception):
    pass


# --------------------------------------------------------------------------
# Files and paths

def win(path):
    """The Windows path Wine's drive Z: gives to a path of this machine."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unix(path):
    """This machine's path of a Windows path on drive Z:."""
    if not re.match(r"^[Zz]:\\", path or ""):
        raise Failed(f"{path!r} is not a path on drive Z:")
    return path[2:].replace("\\", "/")


def read_text(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def files_under(folder):
    """Every file below `folder`, as paths relative to it."""
    found = set()
    for root, _, names in os.walk(folder):
        for name in names:
            found.add(os.path.relpath(os.path.join(root, name), folder))
    return found


def read_png(path):
    """(width, height, channels, rows) of an 8-bit, non-interlaced PNG, the
    kind the tool writes; each chunk's CRC and the stream's end checked."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failed(f"{path}: not a PNG file")
    offset, header, compressed, ended = 8, None, b"", False
    while offset < len(data):
        if offset + 12 > len(data):
            raise Failed(f"{path}: cut short in a chunk")
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        (crc,) = struct.unpack(">I", data[offset + 8 + length:offset + 12 + length])
        if len(body) != length or zlib.crc32(kind + body) != crc:
            raise Failed(f"{path}: bad {kind!r} chunk")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            ended = True
            break
        offset += 12 + length
    if header is None or not ended:
        raise Failed(f"{path}: no IHDR or no IEND")
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise Failed(f"{path}: depth {depth}, colour type {colour}, interlace {interlace}: not read here")
    raw = zlib.decompress(compressed)
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise Failed(f"{path}: {len(raw)} bytes of image data for {width}x{height}")
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                estimate = left + up - corner
                near = min((abs(estimate - left), 0, left), (abs(estimate - up), 1, up),
                           (abs(estimate - corner), 2, corner))[2]
                line[x] = (line[x] + near) & 255
            elif kind != 0:
                raise Failed(f"{path}: filter {kind} in row {y}")
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def write_png(path, width, height, pixels):
    """An 8-bit RGBA PNG of `pixels`, a list of (r, g, b, a) row by row."""
    raw = b"".join(b"\0" + b"".join(bytes(pixels[y * width + x]) for x in range(width)) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                   chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def metric_samples(path):
    """The samples of a Prometheus text file, {name: [(labels, value)]};
    fails unless every metric has its HELP and TYPE lines first."""
    described, samples = set(), {}
    for number, line in enumerate(read_text(path).splitlines(), 1):
        if line.startswith("# HELP ") or line.startswith("# TYPE "):
            described.add((line[2:6], line.split(" ")[2]))
            continue
        match = re.match(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[^}]*\})? (\S+)$", line)
        if not match:
            raise Failed(f"{path}:{number}: not a sample: {line!r}")
        name = match.group(1)
        if ("HELP", name) not in described or ("TYPE", name) not in described:
            raise Failed(f"{path}:{number}: {name} has no HELP or TYPE line before it")
        samples.setdefault(name, []).append((match.group(2) or "", float(match.group(3))))
    return samples


# --------------------------------------------------------------------------
# Running the programs

class Run:
    def __init__(self, status, out, err, seconds):
        self.status, self.out, self.err, self.seconds = status, out, err, seconds

    def err_lines(self):
        return [line for line in self.err.splitlines() if line.strip()]

    def __str__(self):
        return f"exit status {self.status}\n--- stdout\n{self.out}--- stderr\n{self.err}"


def run_program(command, environment=None, timeout=90, folder=None):
    started = time.monotonic()
    env = dict(os.environ)
    env.update(environment or {})
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=timeout,
                              cwd=folder)
    except subprocess.TimeoutExpired as expired:
        raise Failed(f"{command} did not end within {timeout} s") from expired
    text = lambda data: data.decode("utf-8", errors="replace").replace("\r\n", "\n")
    return Run(done.returncode, text(done.stdout), text(done.stderr), time.monotonic() - started)


class Row:
    """What a row has at hand: the configuration, its own work folder, and
    the checks it made so far."""

    def __init__(self, config, name):
        self.config, self.name = config, name
        self.folder = os.path.join(config["work"], name)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.failures = []

    # The checks: each failure is kept, and the row fails at its end.
    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
        return condition

    def equal(self, actual, expected, what):
        return self.expect(actual == expected, f"{what}: {actual!r}, expected {expected!r}")

    def contains(self, text, part, what):
        shown = text if len(text) <= 600 else text[:300] + " [...] " + text[-300:]
        return self.expect(part in text, f"{what}: {part!r} not in {shown!r}")

    def path(self, *parts):
        made = os.path.join(self.folder, *parts)
        os.makedirs(os.path.dirname(made), exist_ok=True)
        return made

    def tool(self, arguments, environment=None, program=None, timeout=90, folder=None):
        """artifact-scan.exe (or `program`) through the emulator."""
        return run_program(self.config["emulator"] + [program or self.config["tool"]] + arguments, environment,
                           timeout, folder)

    def native(self, arguments):
        return run_program([self.native_tool()] + arguments)

    def native_tool(self):
        tool = self.config["native_tool"]
        if not tool or not os.access(tool, os.X_OK):
            reason = (f"KIV_NATIVE_ARTIFACT_SCAN names {tool}, which is not an executable" if tool else
                      "no native artifact-scan to compare with (set the CMake variable KIV_NATIVE_ARTIFACT_SCAN)")
            if os.environ.get("KIV_REQUIRE_NATIVE_TOOL") == "1":
                raise Failed(reason + ", and KIV_REQUIRE_NATIVE_TOOL=1")
            raise Skip(reason)
        return tool

    def need_vulkan(self, listing_of=None):
        """Skips the row (or fails it, with KIV_REQUIRE_VULKAN=1) where the
        Windows tool, or `listing_of` the native one, sees no Vulkan device."""
        listing = self.path("devices" + ("-native" if listing_of else "") + ".json")
        run = (run_program([listing_of, "devices", "--json", listing]) if listing_of else
               self.tool(["devices", "--json", win(listing)]))
        if not os.path.exists(listing):
            raise Failed(f"devices wrote no list\n{run}")
        devices = json.loads(read_text(listing))
        if any(device["id"] == "vulkan:0" for device in devices["devices"]):
            return
        problems = "; ".join(problem["problem"] for problem in devices["problems"] if problem["renderer"] == "vulkan")
        where = "natively" if listing_of else f"under Wine (DISPLAY {os.environ.get('DISPLAY', 'unset')})"
        reason = f"no Vulkan device {where}: {problems or run.err.strip() or 'none listed'}"
        if os.environ.get("KIV_REQUIRE_VULKAN") == "1":
            raise Failed(reason + ", and KIV_REQUIRE_VULKAN=1")
        raise Skip(reason)

    def report_of(self, path):
        if not self.expect(os.path.exists(path), f"{path} was not written"):
            raise Failed("no report to check")
        return json.loads(read_text(path))

    def expect_valid(self, paths):
        """The published schemas, through the Linux suite's checker."""
        check = run_program([sys.executable, self.config["check_outputs"], "validate", self.config["schemas"]] + paths)
        self.equal(check.status, 0, f"the schema check of {paths}\n{check.out}{check.err}")

    def expect_promtool_accepts(self, path):
        if not self.config["promtool"]:
            return
        with open(path, "rb") as metrics:
            check = subprocess.run([self.config["promtool"], "check", "metrics"], stdin=metrics, capture_output=True)
        self.expect(check.returncode == 0 and not check.stdout and not check.stderr,
                    f"promtool check metrics {path}: {check.stdout!r} {check.stderr!r}")


# --------------------------------------------------------------------------
# 1. The stress table: each renderer, mode and surface, with injected faults

FRAMES, FAULT_PIXELS = 40, 8


def expect_every_fault_found(row, device, mode, frames=FRAMES, fault_pixels=FAULT_PIXELS):
    """Counts of a clean run with injected faults: every faulty frame has
    exactly `fault_pixels` pixels, and each path found each one."""
    injected = device["injected"]
    row.equal(device["run"]["frames_scanned"], frames, "frames scanned")
    row.equal(device["run"]["ended"], "completed", "how the run ended")
    row.expect(injected["frames"] > 0, f"no frame got injected faults: {injected}")
    row.equal(injected["pixels"], injected["frames"] * fault_pixels, "injected pixels: K a faulty frame")
    row.equal(injected["visible_pixels"], injected["pixels"], "injected pixels the full stride visits")
    row.equal(device["gpu_errors"]["frames"], 0, "frames with GPU errors")
    row.equal(device["gpu_errors"]["pixels"], 0, "GPU error pixels")
    row.equal(device["scanner_faults"]["count"], 0, f"scanner faults {device['scanner_faults']['messages']}")
    sync, asynchronous = device["sync"], device["async"]
    if mode in ("sync", "both"):
        row.expect(sync is not None, "no sync results")
        if sync:
            row.equal(sync["frames_with_artifacts"], injected["frames"], "sync: frames with artifacts")
            row.equal(sync["expected_frames_with_artifacts"], injected["frames"], "sync: expected frames")
            row.equal(sync["total_artifacts"], injected["visible_pixels"], "sync: total artifacts")
            row.equal(sync["expected_total_artifacts"], injected["visible_pixels"], "sync: expected total")
            row.equal(sync["scanner_total"], sync["total_artifacts"], "sync: the scanner's own total")
            row.equal(sync["max_artifacts"], fault_pixels, "sync: the most in a frame")
            row.equal(sync["scanner_max"], fault_pixels, "sync: the scanner's own maximum")
            row.expect(sync["first_artifact"] is not None and sync["first_artifact"]["frame"] >= 1,
                       f"sync: first artifact {sync['first_artifact']}")
    else:
        row.equal(sync, None, "sync results of a run without the sync path")
    if mode in ("async", "both"):
        row.expect(asynchronous is not None, "no async results")
        if asynchronous:
            row.equal(asynchronous["frames_with_artifacts"], injected["frames"], "async: frames with artifacts")
            row.equal(asynchronous["total_artifacts"], injected["frames"], "async: one artifact a frame found")
            row.equal(asynchronous["max_artifacts"], 1, "async: maximum")
            row.equal(device["async_log_lines"], injected["frames"], "artifact lines in the host log")
    else:
        row.equal(asynchronous, None, "async results of a run without the async path")


def stress_table(row, renderer, mode, render_target):
    if renderer == "vulkan":
        row.need_vulkan()
    report = row.path("report.json")
    arguments = ["stress", "--renderer", renderer, "--size", "48x24", "--frames", str(FRAMES), "--mode", mode,
                 "--fault-rate", "0.3", "--fault-pixels", str(FAULT_PIXELS), "--seed", "11", "--quiet",
                 "--json", win(report)] + (["--render-target"] if render_target else [])
    run = row.tool(arguments)
    row.equal(run.status, 0, f"exit status\n{run}")
    document = row.report_of(report)
    device = document["devices"][0]
    row.equal(device["settings"]["render_target"], render_target, "the surface in the report")
    row.equal(device["settings"]["mode"], mode, "the mode in the report")
    expect_every_fault_found(row, device, mode)
    row.equal(document["verdict"]["exit_status"], 0, "the report's exit status")
    result = document["verdict"]["result"]
    # Lavapipe under Wine is one too; a GPU where the program runs on Windows itself.
    cpu = device["device"]["cpu_rasteriser"]
    if renderer == "software":
        row.equal(cpu, True, "the software renderer is a CPU rasteriser")
    row.contains(result, "no GPU tested" if cpu else "no GPU errors", "the verdict")
    row.contains(result, "every injected fault reported exactly", "the verdict")
    frames = device["injected"]["frames"]
    surface = "render target" if render_target else "framebuffer"
    row.contains(run.out, f"48x24 {surface}, {renderer} renderer, mode {mode}", "the summary's first line")
    row.contains(run.out, f"frames with artifacts   {frames} of {frames} injected", "the summary's table")
    row.contains(run.out, f"result: {result} (exit status 0)\n", "the summary's result line")


# --------------------------------------------------------------------------
# 2. compare, report, merge, and every output of a stress run

def reference_pixels(width, height):
    return [((x * 37) % 256, (y * 61) % 256, (x * y * 13) % 256, 255) for y in range(height) for x in range(width)]


def compare_identical_pair(row):
    pixels = reference_pixels(8, 4)
    write_png(row.path("reference.png"), 8, 4, pixels)
    write_png(row.path("frame.png"), 8, 4, pixels)
    run = row.tool(["compare", win(row.path("reference.png")), win(row.path("frame.png"))])
    row.equal(run.status, 0, f"exit status\n{run}")
    row.equal(run.out, "differing pixels: 0 of 32 compared (full scan)\nfirst difference: none\n",
              "what compare prints")
    row.equal(run.err, "", "stderr")


def compare_different_pair(row):
    width, height = 8, 4
    pixels = reference_pixels(width, height)
    write_png(row.path("reference.png"), width, height, pixels)
    changed = {(5, 1), (2, 2), (7, 3)}
    frame = list(pixels)
    for x, y in changed:
        r, g, b, a = frame[y * width + x]
        frame[y * width + x] = (255 - r, 255 - g, 255 - b, a)
    write_png(row.path("frame.png"), width, height, frame)
    diff, result = row.path("out", "diff.png"), row.path("out", "result.json")
    run = row.tool(["compare", win(row.path("reference.png")), win(row.path("frame.png")), "--diff", win(diff),
                    "--json", win(result)])
    row.equal(run.status, 1, f"exit status\n{run}")
    row.equal(run.out, f"differing pixels: 3 of 32 compared (full scan)\nfirst difference: (5, 1)\n"
                       f"diff picture: {win(diff)}\n", "what compare prints")
    document = json.loads(read_text(result))
    row.equal(document["differing_pixels"], 3, "differing pixels in the JSON")
    row.equal(document["compared_pixels"], 32, "compared pixels in the JSON")
    row.equal(document["first_difference"], {"x": 5, "y": 1}, "first difference in the JSON")
    row.equal(document["exit_status"], 1, "exit status in the JSON")
    row.equal(document["scanner_fault"], None, "scanner fault in the JSON")
    row.equal(unix(document["diff"]), diff, "the difference picture in the JSON")
    # The difference picture: the frame's size, magenta exactly where the frame differs.
    diff_width, diff_height, channels, rows = read_png(diff)
    row.equal((diff_width, diff_height), (width, height), "the difference picture's size")
    magenta = set()
    for y, line in enumerate(rows):
        for x in range(diff_width):
            if tuple(line[x * channels:x * channels + 3]) == (255, 0, 255):
                magenta.add((x, y))
    row.equal(magenta, changed, "the magenta pixels of the difference picture")
    row.equal(files_under(row.path("out")), {"diff.png", "result.json"}, "the files written")


def compare_bad_input(row, kind):
    write_png(row.path("reference.png"), 8, 4, reference_pixels(8, 4))
    bad = row.path("bad.png")
    if kind == "missing":
        expected = f"artifact-scan: {win(bad)}: no such file"
    else:
        with open(bad, "w", encoding="utf-8") as file:
            file.write("this is text, not a picture\n")
        expected = f"artifact-scan: {win(bad)}: not a PNG file"
    for pair in ([win(row.path("reference.png")), win(bad)], [win(bad), win(row.path("reference.png"))]):
        run = row.tool(["compare"] + pair + ["--diff", win(row.path("out", "diff.png"))])
        row.equal(run.status, 2, f"exit status of compare {pair}\n{run}")
        row.equal(run.err_lines(), [expected], f"stderr of compare {pair}")
        row.equal(run.out, "", f"stdout of compare {pair}")
    row.equal(files_under(row.path("out")), set(), "nothing written")


OUTPUTS = {"report": ("--json", "report.json"), "events": ("--events", "events.jsonl"), "log": ("--log", "host.log"),
           "heatmap": ("--heatmap", "heat.png"), "html": ("--html", "page.html"),
           "prometheus": ("--prometheus", "metrics.prom")}


def outputs_in(row, name):
    """The paths of a stress run's outputs in the folder `name`, and the
    options that write them there."""
    folder = os.path.dirname(row.path(name, "report.json"))
    paths = {key: os.path.join(folder, file) for key, (_, file) in OUTPUTS.items()}
    return paths, [word for key, (option, _) in OUTPUTS.items() for word in (option, win(paths[key]))]


def run_with_every_output(row, name):
    """A software run with every output on, saved frames too, into the folder `name`."""
    paths, options = outputs_in(row, name)
    paths["frames"] = os.path.join(os.path.dirname(paths["report"]), "frames")
    run = row.tool(["stress", "--size", "48x24", "--frames", "30", "--fault-rate", "0.3", "--seed", "3",
                    "--interval", "0.1", "--quiet", "--save-frames", win(paths["frames"]), "--save-injected",
                    "--save-limit", "3"] + options)
    return run, paths


def expect_page(row, path, what):
    page = read_text(path)
    row.expect(page.lstrip().lower().startswith("<!doctype html>"), f"{what}: does not start as HTML")
    row.expect(page.rstrip().endswith("</html>"), f"{what}: not written whole")
    row.contains(page, "data:image/png;base64,", f"{what}: the pictures embedded")
    return page


def stress_outputs(row):
    run, paths = run_with_every_output(row, "out")
    row.equal(run.status, 0, f"exit status\n{run}")
    document = row.report_of(paths["report"])
    device = document["devices"][0]
    expect_every_fault_found(row, device, "both", frames=30, fault_pixels=16)
    row.expect_valid([paths["report"], paths["events"]])

    # The event stream: a start, a record per injected frame, status records, an end.
    events = [json.loads(line) for line in read_text(paths["events"]).splitlines()]
    kinds = [event["event"] for event in events]
    row.equal(kinds[0], "start", "the first event")
    row.equal(kinds[-1], "end", "the last event")
    row.equal(kinds.count("injected"), device["injected"]["frames"], "injected records")
    row.expect(kinds.count("status") >= 1, "no status record")
    row.equal(events[-1]["frames"], 30, "frames in the end record")
    row.equal(events[-1]["exit_status"], 0, "exit status in the end record")

    # The host log: the finish line, one artifact line per frame the worker found.
    log = read_text(paths["log"])
    row.contains(log, "finished: 30 frames", "the host log")
    row.equal(len(re.findall(r"\*\*\* Artifact found at position: \[\d+ ; \d+\]", log)),
              device["injected"]["frames"], "artifact lines in the host log")

    # The metrics file, as the textfile collector reads it.
    samples = metric_samples(paths["prometheus"])
    scanned = samples.get("artifact_scan_frames_scanned_total", [])
    row.equal([value for _, value in scanned], [30.0], "artifact_scan_frames_scanned_total")
    states = {labels: value for labels, value in samples.get("artifact_scan_run_state", [])}
    row.expect(any('state="completed"' in labels and value == 1 for labels, value in states.items()),
               f"artifact_scan_run_state: {states}")
    row.expect_promtool_accepts(paths["prometheus"])

    # The pictures: the heat map, the clean frame and every kept frame decode.
    # As wide as the frame, or wider where the frame is too narrow for the colour bar.
    width, height, _, _ = read_png(paths["heatmap"])
    row.expect(width >= 48, f"the heat map is {width} pixels wide, the frame 48")
    row.expect(height > 24, f"the heat map has no band under the frame: {height} rows")
    clean = device["clean_frame"]
    row.equal(unix(clean["file"]), os.path.join(paths["frames"], "clean-frame.png"), "the clean frame's file")
    expected_frames = {"clean-frame.png"}
    row.equal(len(device["evidence"]), 3, "frames kept (--save-limit 3)")
    for evidence in device["evidence"]:
        for key in ("frame_file", "reference_file", "diff_file"):
            path = unix(evidence[key])
            row.equal(os.path.dirname(path), paths["frames"], f"the folder of {key}")
            expected_frames.add(os.path.basename(path))
    for name in sorted(expected_frames):
        frame_width, frame_height, _, _ = read_png(os.path.join(paths["frames"], name))
        row.equal((frame_width, frame_height), (48, 24), f"the size of {name}")
    expect_page(row, paths["html"], "the page")

    # Nothing else: no temporary left beside an output.
    row.equal(files_under(os.path.dirname(paths["report"])),
              {"report.json", "events.jsonl", "host.log", "heat.png", "page.html", "metrics.prom"} |
              {os.path.join("frames", name) for name in expected_frames}, "the files written")


def output_to_nul(row):
    """NUL, Windows' /dev/null, takes an output and keeps nothing: no file
    of that name, and no temporary, in the current folder."""
    folder = os.path.dirname(row.path("cwd", "x"))
    run = row.tool(["stress", "--size", "32x16", "--frames", "10", "--fault-rate", "0.5", "--quiet", "--json", "NUL",
                    "--heatmap", win(row.path("out", "heat.png"))], folder=folder)
    row.equal(run.status, 0, f"exit status\n{run}")
    row.contains(run.out, "every injected fault reported exactly (exit status 0)", "the summary")
    row.equal(files_under(folder), set(), "files in the current folder")
    row.equal(files_under(row.path("out")), {"heat.png"}, "the files written")


def report_page(row):
    run, paths = run_with_every_output(row, "run")
    row.equal(run.status, 0, f"the stress run's exit status\n{run}")
    page = row.path("out", "page.html")
    drawn = row.tool(["report", win(paths["report"]), "--html", win(page)])
    row.equal(drawn.status, 0, f"exit status\n{drawn}")
    row.equal(drawn.err, "", "stderr")
    text = expect_page(row, page, "the page from the report")
    row.expect(text.count("data:image/png;base64,") >= 4, "the heat map and the kept frames embedded")
    row.contains(text, "No GPU tested", "the page's banner")
    row.equal(files_under(row.path("out")), {"page.html"}, "the files written")
    # Not a report: one line, exit status 2, no page.
    refused = row.tool(["report", win(paths["events"]), "--html", win(row.path("out", "other.html"))])
    row.equal(refused.status, 2, f"exit status for an event stream\n{refused}")
    row.equal(len(refused.err_lines()), 1, f"one line on stderr: {refused.err!r}")
    row.equal(files_under(row.path("out")), {"page.html"}, "the files written after the refusal")


def merge_reports(row):
    reports = []
    for name, seed in (("first", "1"), ("second", "2")):
        report = row.path(name, "report.json")
        run = row.tool(["stress", "--size", "32x16", "--frames", "10", "--fault-rate", "0.5", "--seed", seed,
                        "--quiet", "--json", win(report)])
        row.equal(run.status, 0, f"exit status of the {name} run\n{run}")
        reports.append(report)
    merged = row.path("out", "merged.json")
    run = row.tool(["merge", "--json", win(merged)] + [win(report) for report in reports])
    row.equal(run.status, 0, f"exit status\n{run}")
    lines = run.out.splitlines()
    row.expect(lines and lines[0].split()[:3] == ["HOST", "STARTED", "(UTC)"], f"the table's header: {lines[:1]}")
    row.equal(len([line for line in lines if " software " in line]), 2, f"a line per device\n{run.out}")
    row.contains(run.out, "result: 2 devices on 1 host: 2 no GPU tested (exit status 0)", "the merge's result")
    document = json.loads(read_text(merged))
    row.equal(len(document["runs"]), 2, "runs in the merged JSON")
    row.equal([unix(entry["report"]) for entry in document["runs"]], reports, "the reports it names")
    row.expect_valid([merged])
    # The same run twice is refused with one line.
    twice = row.tool(["merge", win(reports[0]), win(reports[0])])
    row.equal(twice.status, 2, f"exit status of one report given twice\n{twice}")
    row.equal(len(twice.err_lines()), 1, f"one line on stderr: {twice.err!r}")
    row.equal(files_under(row.path("out")), {"merged.json"}, "the files written")


# --------------------------------------------------------------------------
# 3. Devices that fail, through the misbehaving Vulkan loader

def app_folder_with_proxy(row):
    """The tool, its DLLs and the misbehaving vulkan-1.dll in one folder, so
    that the tool loads that one."""
    proxy = row.config["proxy"]
    if not proxy or not os.path.exists(proxy):
        raise Skip("the Vulkan fault proxy (target vulkan_fault_proxy) is not built in this tree")
    folder = os.path.dirname(row.path("app", "artifact-scan.exe"))
    for path in [row.config["tool"]] + row.config["tool_dlls"] + [proxy]:
        shutil.copy2(path, folder)
    return os.path.join(folder, os.path.basename(row.config["tool"]))


DURATION, HANG_TIMEOUT = 2, 2


def failing_device(row, fault, kind, detail):
    row.need_vulkan()
    tool = app_folder_with_proxy(row)
    named, options = outputs_in(row, "out")
    folder = os.path.dirname(named["report"])
    run = row.tool(["stress", "--renderer", "vulkan", "--size", "64x32", "--duration", str(DURATION),
                    "--hang-timeout", str(HANG_TIMEOUT), "--mode", "sync", "--fault-rate", "0.2", "--interval", "0.5",
                    "--quiet"] + options, environment={"KIV_FAULT_SHIM": fault}, program=tool)
    row.equal(run.status, 1, f"exit status\n{run}")
    row.expect(run.seconds < DURATION + HANG_TIMEOUT + 20, f"the run took {run.seconds:.1f} s")
    document = row.report_of(named["report"])
    row.expect_valid([named["report"], named["events"]])
    row.equal(document["verdict"]["exit_status"], 1, "the report's exit status")
    device = document["devices"][0]
    ran = device["run"]
    row.equal(ran["ended"], kind, "how the run ended")
    failure = ran.get("failure") or {}
    row.equal(failure.get("kind"), kind, f"the failure's kind {failure}")
    frames = ran["frames_scanned"]
    row.expect(frames > 0, "what was judged before the failure is kept")
    row.equal(failure.get("frame"), frames + 1, "the frame it was in")
    row.contains(failure.get("detail", ""), detail, "the failure's detail")
    named_kind = "device lost" if kind == "lost" else kind
    row.equal(device["verdict"]["exit_status"], 1, "the device's exit status")
    row.contains(device["verdict"]["result"], named_kind, "the device's verdict")
    row.contains(run.out, "result: ", "the summary's result line")
    row.contains(run.out, named_kind, "the summary")
    events = [json.loads(line) for line in read_text(named["events"]).splitlines()]
    row.expect(any(event["event"] == kind for event in events), f"no {kind} record in the events")
    row.equal((events[-1]["event"], events[-1].get("ended"), events[-1].get("exit_status")), ("end", kind, 1),
              "the end record")
    metrics = read_text(named["prometheus"])
    row.contains(metrics, f'device="vulkan",state="{kind}"}} 1', "the metrics file's run state")
    row.expect_promtool_accepts(named["prometheus"])
    row.contains(read_text(named["log"]), "finished: ", "the host log")
    page = expect_page(row, named["html"], "the page")
    row.contains(page, named_kind, "the page")
    read_png(named["heatmap"])
    row.equal(files_under(folder), {os.path.basename(path) for path in named.values()}, "the files written")


# --------------------------------------------------------------------------
# 4. Stopping a run from another program: Ctrl-Break, Ctrl-C

def wine_version():
    try:
        return subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip() or "Wine"
    except OSError:
        return "Wine"


def stopped_run(row, event):
    signal_name = "SIGTERM" if event == "ctrl-break" else "SIGINT"
    named, options = outputs_in(row, "out")
    folder = os.path.dirname(named["report"])
    # The sender waits for the run's first status record, then sends the event.
    arguments = (["--ctrl-c"] if event == "ctrl-c" else []) + [
        win(named["events"]), '"event":"status"', win(row.config["tool"]),
        "stress", "--size", "48x24", "--duration", "60", "--fault-rate", "0.2", "--interval", "0.1", "--quiet"]
    run = row.tool(arguments + options, program=row.config["send_ctrl_break"])
    if run.status == 125 and "wine" in " ".join(row.config["emulator"]).lower():
        said = [line for line in run.err_lines() if line.startswith("send_ctrl_break:")]
        raise Skip(f"{wine_version()} cannot send a {event} to a console program, so none reaches the run: "
                   f"{said[-1] if said else run.err.strip()}")
    row.equal(run.status, 4, f"exit status\n{run}")
    row.contains(run.err, f"{signal_name}: stopping after the current frame; again to quit now", "stderr")
    document = row.report_of(named["report"])
    device = document["devices"][0]
    frames = device["run"]["frames_scanned"]
    row.expect(frames > 0, "frames scanned before the stop")
    row.equal(device["run"]["ended"], "interrupted", "how the run ended")
    row.equal(device["run"]["signal"], signal_name, "the signal it names")
    row.equal(document["verdict"]["exit_status"], 4, "the report's exit status")
    row.contains(document["verdict"]["result"], "incomplete: interrupted after ", "the verdict")
    row.contains(run.out, f"interrupted after {frames} frames (signal {signal_name})", "the summary")
    row.expect_valid([named["report"], named["events"]])
    end = json.loads(read_text(named["events"]).splitlines()[-1])
    row.equal((end["event"], end["frames"], end["signal"]), ("end", frames, signal_name), "the end record")
    row.contains(read_text(named["log"]), f"finished: {frames} frames, interrupted", "the host log")
    expect_page(row, named["html"], "the page")
    read_png(named["heatmap"])
    row.contains(read_text(named["prometheus"]), 'state="interrupted"} 1', "the metrics file's run state")
    row.equal(files_under(folder), {os.path.basename(path) for path in named.values()}, "the files written")


# --------------------------------------------------------------------------
# 5. The same answers as the Linux build

def counts_of(device):
    """What must agree between two runs of one device and settings."""
    return {key: device[key] for key in ("injected", "gpu_errors", "sync", "async", "async_log_lines",
                                         "heat_map", "verdict")} | {
        "frames_scanned": device["run"]["frames_scanned"], "ended": device["run"]["ended"],
        "scanner_faults": device["scanner_faults"]["count"]}


def same_answers(row, renderer):
    native = row.native_tool()
    if renderer == "vulkan":
        row.need_vulkan()
        row.need_vulkan(listing_of=native)
    settings = ["stress", "--renderer", renderer, "--size", "64x32", "--frames", "40", "--mode", "both",
                "--fault-rate", "0.3", "--fault-pixels", "12", "--seed", "5", "--quiet"]
    windows = {"report": row.path("windows", "report.json"), "heatmap": row.path("windows", "heat.png")}
    linux = {"report": row.path("linux", "report.json"), "heatmap": row.path("linux", "heat.png")}
    on_windows = row.tool(settings + ["--json", win(windows["report"]), "--heatmap", win(windows["heatmap"])])
    on_linux = row.native(settings + ["--json", linux["report"], "--heatmap", linux["heatmap"]])
    row.equal(on_windows.status, on_linux.status, f"exit status\n{on_windows}\n{on_linux}")
    row.equal(on_windows.status, 0, "exit status")
    windows_report, linux_report = row.report_of(windows["report"]), row.report_of(linux["report"])
    row.equal(windows_report["verdict"], linux_report["verdict"], "the run's verdict")
    windows_device, linux_device = windows_report["devices"][0], linux_report["devices"][0]
    windows_counts, linux_counts = counts_of(windows_device), counts_of(linux_device)
    for key in linux_counts:
        row.equal(windows_counts[key], linux_counts[key], f"{key}, Windows against Linux")
    row.expect(windows_device["injected"]["frames"] > 0, "no faults injected")
    if renderer != "software":
        return
    # The software renderer draws the same pixels on both: the same clean
    # frame, the same heat map.
    row.equal(windows_device["clean_frame"], linux_device["clean_frame"], "the clean frame's fingerprint and kind")
    with open(windows["heatmap"], "rb") as first, open(linux["heatmap"], "rb") as second:
        same_bytes = first.read() == second.read()
    if same_bytes:
        print("the heat maps are the same byte for byte")
    else:
        same_pixels = read_png(windows["heatmap"]) == read_png(linux["heatmap"])
        row.expect(same_pixels, "the heat maps differ in their pixels")
        if same_pixels:
            print("the heat maps differ in their bytes but hold the same pixels")


# --------------------------------------------------------------------------
# 7. Sensors: Windows offers the tool none to read

def no_sensors(row):
    row.need_vulkan()
    named = {"report": row.path("report.json"), "events": row.path("events.jsonl"), "html": row.path("page.html")}
    run = row.tool(["stress", "--renderer", "vulkan", "--size", "32x16", "--frames", "20", "--interval", "0.1",
                    "--quiet", "--json", win(named["report"]), "--events", win(named["events"]), "--html",
                    win(named["html"])])
    row.equal(run.status, 0, f"exit status\n{run}")
    device = row.report_of(named["report"])["devices"][0]
    row.equal(device["device"]["api"], "Vulkan", "the device's API")
    row.equal(device["sensors"], [], "the device's sensors")
    windows_reason = "Windows offers no GPU sensors that artifact-scan reads"
    row.equal(device["sensors_missing"], windows_reason, "why the device has no sensors")
    row.expect(device["intervals"], "no intervals in the series")
    row.equal([interval for interval in device["intervals"] if "sensors" in interval], [],
              "intervals with sensor samples")
    statuses = [json.loads(line) for line in read_text(named["events"]).splitlines()]
    statuses = [event for event in statuses if event["event"] == "status"]
    row.expect(statuses, "no status records")
    row.equal([event for event in statuses if "sensors" in event], [], "status records with sensor samples")
    row.equal([line for line in run.out.splitlines() if "sensor" in line.lower()],
              [f"  sensors                 none: {windows_reason}"], f"the summary's lines on sensors\n{run.out}")
    page = read_text(named["html"])
    row.equal(re.findall(r'id="chart-(?:temperature|power|clock|busy|fan|fan-duty)-\d+"', page), [], "sensor charts")
    row.expect(f"no sensor charts: {windows_reason}" in page, "the page does not say why there are no sensor charts")


# --------------------------------------------------------------------------
# The table

ROWS = {}
for renderer in ("software", "vulkan"):
    for mode in ("sync", "async", "both"):
        for render_target in (False, True):
            surface = "render_target" if render_target else "framebuffer"
            ROWS[f"stress_{renderer}_{mode}_{surface}_finds_every_injected_fault"] = (
                lambda row, r=renderer, m=mode, t=render_target: stress_table(row, r, m, t))
ROWS.update({
    "compare_of_an_identical_pair_finds_nothing": compare_identical_pair,
    "compare_of_a_different_pair_finds_each_pixel_and_draws_them": compare_different_pair,
    "compare_refuses_a_missing_file_with_one_line": lambda row: compare_bad_input(row, "missing"),
    "compare_refuses_a_file_that_is_not_a_png_with_one_line": lambda row: compare_bad_input(row, "text"),
    "stress_writes_every_output_whole_and_nothing_else": stress_outputs,
    "stress_output_to_nul_is_discarded": output_to_nul,
    "report_draws_the_page_of_a_saved_run": report_page,
    "merge_tabulates_two_runs_and_refuses_one_twice": merge_reports,
    "vulkan_device_that_crashes_is_crashed": lambda row: failing_device(row, "segv:30", "crashed",
                                                                       "access violation"),
    "vulkan_device_that_aborts_is_crashed": lambda row: failing_device(row, "abort:30", "crashed", "exit status 3"),
    "vulkan_read_back_that_hangs_is_hung": lambda row: failing_device(row, "hang-readback:30", "hung",
                                                                     "no frame for"),
    "vulkan_fence_that_never_signals_is_hung": lambda row: failing_device(row, "fence-never-signals:30", "hung",
                                                                         "no frame for"),
    "vulkan_device_lost_is_lost": lambda row: failing_device(row, "lost:30", "lost", "VK_ERROR_DEVICE_LOST"),
    "ctrl_break_from_another_program_interrupts_the_run": lambda row: stopped_run(row, "ctrl-break"),
    "ctrl_c_from_another_program_interrupts_the_run": lambda row: stopped_run(row, "ctrl-c"),
    "software_run_gives_the_linux_answers_pixel_for_pixel": lambda row: same_answers(row, "software"),
    "vulkan_run_gives_the_linux_verdict_and_counts": lambda row: same_answers(row, "vulkan"),
    "sensors_none_are_read_on_windows": no_sensors,
})


def main(arguments):
    if arguments[1:] == ["list"]:
        print("\n".join(ROWS))
        return 0
    if len(arguments) != 4 or arguments[1] != "run" or arguments[3] not in ROWS:
        print(__doc__, file=sys.stderr)
        return 2
    with open(arguments[2], encoding="utf-8") as file:
        config = json.load(file)
    row = Row(config, arguments[3])
    try:
        ROWS[row.name](row)
    except Skip as skip:
        print(f"skipped: {skip}")
        return SKIPPED
    except Failed as failed:
        row.failures.append(str(failed))
    for failure in row.failures:
        print(f"FAILED: {failure}")
    return 1 if row.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
