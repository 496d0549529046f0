#!/usr/bin/env python3
"""Oracle fixtures for `kerfo-cli moves`, made with LinuxCNC's stand-alone interpreter.

LinuxCNC 2.9 ships `rs274`, an RS274/NGC interpreter that prints the canonical machining
calls it makes (STRAIGHT_TRAVERSE, ARC_FEED, SET_G5X_OFFSET, ...) instead of moving a
machine. This script runs it on G-code programs and turns what it prints into the table
`kerfo-cli moves` prints, so that the tests can hold Kerfo's interpreter against LinuxCNC's
without LinuxCNC being installed.

Install the oracle (Debian 12; only this script needs it, the tests do not):

    apt-get install --no-install-recommends linuxcnc-uspace

Regenerate everything (from the repository root; about half a minute):

    python3 tests/data/rs274/make_fixtures.py            # corpus and cases
    python3 tests/data/rs274/make_fixtures.py --cases    # only tests/data/rs274/cases/
    python3 tests/data/rs274/make_fixtures.py --corpus   # only tests/data/rs274/corpus/
    python3 tests/data/rs274/make_fixtures.py --cases arcs_g18   # some cases by name

Make the table for any other program (printed, or written with -o):

    python3 tests/data/rs274/make_fixtures.py --program FILE.ngc [--units mm|in]
        [--tool-table FILE.tbl] [--params FILE.var] [--machine-units mm|in] [-o OUT.tsv]

What it does, per program:

1. Copies the program into a temporary folder with a marker comment line `(KRFL f n)`
   after every source line n (f: 0 for the program, 1.. for subroutine files it calls by
   name, which are copied beside it the same way). rs274 echoes a marker as COMMENT("KRFL
   f n") when execution passes that point, also inside loops and subroutines, and cutter
   compensation queues comments in order with the moves it holds back, so a move belongs
   to the first marker printed after it. The program is also run without markers and the
   two runs must make the same canonical calls, or the script stops.
2. Runs `rs274 -g -t TOOLS -v PARAMS PROGRAM` in that folder (rs274 looks for subroutine
   files in its working folder). The stand-alone rs274 reads tool tables and parameter
   files in inches, so it gets inch copies of Kerfo's tables (written here when Kerfo's
   machine units are mm). No INI file is needed: rs274 accepts A/B/C words and named
   parameters without one; it rejects U/V/W words whatever the INI says (its canon
   reports a fixed XYZABC axis mask), see `; oracle: strip-uvw` below. HOME is set to the
   folder too: rs274 keeps its tool table in $HOME/.tool.mmap, shared by all its runs.
   Corpus programs get corpus.tbl (tools.tbl without lengths) and zero.var (all zero, G54), which is what Kerfo does
   with no options; cases get what their `; args:` line gives Kerfo.
3. Follows the canonical state (units, plane, G5x and G92 offsets, XY rotation, feed rate
   and mode, spindle speed, spindle synchronisation) and writes one row per move, in the
   frame of the program coordinates in force when the program started (machine
   coordinates minus the start's G5x and G92 offsets and rotation), in the output units.
   LinuxCNC's program-to-machine transform (emccanon.cc): machine = R(rotation) (p + G92)
   + G5x, lengths in the units the canonical call was printed in.
4. Ends the table with `# end: ok`, `# end: no-program-end` (rs274's "File ended with no
   percent sign or program end" after everything ran) or `# end: error at line N: MSG`.

Fixture format (tab separated):

    # args: <options of kerfo-cli moves, paths relative to the fixture's folder>
    # oracle: ...            (provenance; every line starting with # is a comment)
    # start: x y z           (where the tool is before the first move: machine zero)
    line kind x y z cx cy cz plane turns feed tol
    ...
    # end: ...

Case programs (tests/data/rs274/cases/*.ngc, except sub_*.ngc, which are subroutine files
called by name) may carry directives in `;` comment lines:

    ; args: --tool-table ../tools.tbl --params ../offsets.var --machine-units mm
    ; oracle: strip-uvw      (U/V/W words are removed from rs274's copy: rs274 rejects them)

Standard library only.
"""

import argparse
import gzip
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
CORPUS_DIR = os.path.join(REPO, "tests", "data", "gcode")
CASES_DIR = os.path.join(HERE, "cases")
CORPUS_OUT = os.path.join(HERE, "corpus")
TOOLS_MM = os.path.join(HERE, "tools.tbl")
OFFSETS_MM = os.path.join(HERE, "offsets.var")
ZERO_VAR = os.path.join(HERE, "zero.var")
CORPUS_TOOLS = os.path.join(HERE, "corpus.tbl")  # tools.tbl without tool lengths: Kerfo's defaults

MM_PER_INCH = 25.4
RS274 = os.environ.get("RS274", "rs274")
TIMEOUT = 600
HEADER = ["line", "kind", "x", "y", "z", "cx", "cy", "cz", "plane", "turns", "feed", "tol"]
MARK = "KRFL"


class FixtureError(Exception):
    pass


# ----------------------------------------------------------------------------------------
# Options Kerfo is given, and the inch copies of tables that rs274 needs


class KerfoOptions:
    """The options of `kerfo-cli moves` a fixture is made for (paths absolute here)."""

    def __init__(self, units=None, tool_table=None, params=None, machine_units=None):
        self.units = units
        self.tool_table = tool_table
        self.params = params
        self.machine_units = machine_units

    def as_args(self, fixture_dir):
        args = []
        if self.units:
            args += ["--units", self.units]
        if self.tool_table:
            args += ["--tool-table", os.path.relpath(self.tool_table, fixture_dir)]
        if self.params:
            args += ["--params", os.path.relpath(self.params, fixture_dir)]
        if self.machine_units:
            args += ["--machine-units", self.machine_units]
        return " ".join(args)

    @staticmethod
    def parse(text, base_dir):
        parser = argparse.ArgumentParser(prog="args", add_help=False)
        parser.add_argument("--units", choices=["mm", "in"])
        parser.add_argument("--tool-table")
        parser.add_argument("--params")
        parser.add_argument("--machine-units", choices=["mm", "in"])
        ns = parser.parse_args(shlex.split(text))
        path = lambda p: os.path.normpath(os.path.join(base_dir, p)) if p else None
        return KerfoOptions(ns.units, path(ns.tool_table), path(ns.params), ns.machine_units)


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def fmt_value(v):
    return ("%.10f" % v).rstrip("0").rstrip(".") if v != int(v) else "%d" % v


def tool_table_for_rs274(text, machine_units):
    """A tool table in rs274's units (inches). Lengths: X Y Z U V W D; angles kept."""
    if machine_units == "in":
        return text
    out = []
    for raw in text.splitlines():
        line, _, comment = raw.partition(";")
        words = []
        for word in line.split():
            letter, value = word[0].upper(), word[1:]
            if letter in "XYZUVWD":
                word = letter + fmt_value(float(value) / MM_PER_INCH)
            words.append(word)
        if words:
            out.append(" ".join(words) + ((" ;" + comment) if comment.strip() else ""))
    return "\n".join(out) + "\n"


def is_length_parameter(number):
    """Parameters holding lengths: G28/G30 homes, G92 offsets, G54..G59.3 origins (XYZ, UVW)."""
    for base in [5161, 5181, 5211] + [5221 + 20 * k for k in range(9)]:
        if base <= number <= base + 8:
            return (number - base) in (0, 1, 2, 6, 7, 8)
    return False


def params_for_rs274(text, machine_units):
    """A parameter file in rs274's units (inches), comment lines left out, sorted."""
    values = {}
    for raw in text.splitlines():
        fields = raw.split()
        if len(fields) < 2 or not re.fullmatch(r"\d+", fields[0]):
            continue
        number, value = int(fields[0]), float(fields[1])
        if machine_units != "in" and is_length_parameter(number):
            value /= MM_PER_INCH
        values[number] = value
    return "".join("%d\t%.10f\n" % (n, values[n]) for n in sorted(values))


# ----------------------------------------------------------------------------------------
# Program copies with line markers


class SourceFile:
    def __init__(self, name, text):
        self.name = name
        body = text.split("\n")
        if body and body[-1] == "":
            body.pop()
        self.ends_with_lf = text.endswith("\n")
        self.raw = body  # lines with any '\r' kept
        self.lines = [l.rstrip("\r") for l in body]


CALL_RE = re.compile(r"^\s*[oO]\s*<([^>]+)>\s*call\b", re.I)
UVW_RE = re.compile(r"(?<![A-Za-z_#<])[UVWuvw]\s*[-+]?(\d+\.?\d*|\.\d+)")


def strip_comments(line):
    line = re.sub(r"\([^)]*\)", " ", line)
    return line.split(";", 1)[0]


def without_uvw(line):
    """The line with its U/V/W words (literal numbers) removed outside comments."""
    out, depth, chunk = [], 0, ""
    for k, ch in enumerate(line):
        if depth == 0 and ch == ";":
            out.append(UVW_RE.sub("", chunk) + line[k:])
            return "".join(out)
        if depth == 0 and ch == "(":
            out.append(UVW_RE.sub("", chunk))
            chunk = ""
            depth = 1
            out.append(ch)
        elif depth and ch == ")":
            depth = 0
            out.append(ch)
        elif depth:
            out.append(ch)
        else:
            chunk += ch
    out.append(UVW_RE.sub("", chunk))
    return "".join(out)


def collect_files(program_path):
    """The program and the subroutine files it (and they) call by name, from its folder."""
    folder = os.path.dirname(os.path.abspath(program_path))
    files = [SourceFile(os.path.basename(program_path), read_text(program_path))]
    seen = {files[0].name.lower()}
    k = 0
    while k < len(files):
        for line in files[k].lines:
            m = CALL_RE.match(strip_comments(line))
            if not m:
                continue
            name = re.sub(r"\s+", "", m.group(1)).lower() + ".ngc"
            path = os.path.join(folder, name)
            if name not in seen and os.path.isfile(path):
                seen.add(name)
                files.append(SourceFile(name, read_text(path)))
        k += 1
    return files


def write_copies(files, folder, marked, strip_uvw):
    """Writes the copies rs274 runs: with a marker line after every source line, or as they
    are (plain copies keep a last line without a line feed as it was)."""
    for index, src in enumerate(files):
        out = []
        for number, raw in enumerate(src.raw, 1):
            if strip_uvw:
                raw = without_uvw(raw)
            out.append(raw + "\n")
            if marked:
                cr = "\r" if raw.endswith("\r") else ""
                out.append("(%s %d %d)%s\n" % (MARK, index, number, cr))
        text = "".join(out)
        if not marked and not src.ends_with_lf and text.endswith("\n"):
            text = text[:-1]
        with open(os.path.join(folder, src.name), "wb") as f:
            f.write(text.encode("latin-1"))


# ----------------------------------------------------------------------------------------
# Running rs274 and reading what it prints

CALL_LINE_RE = re.compile(r"^\s*\d+ N(?:\.{5} |\d*\s*)([A-Z_][A-Z0-9_.]*)\((.*)\)\s*$")


def run_rs274(folder, program, tools, params):
    cmd = [RS274, "-g", "-t", tools, "-v", params, program]
    # rs274 keeps its tool table in a memory-mapped file $HOME/.tool.mmap, shared by every
    # rs274 of the user: with HOME in the run's own folder, runs cannot disturb each other
    env = dict(os.environ, HOME=folder)
    try:
        proc = subprocess.run(cmd, cwd=folder, env=env, capture_output=True, timeout=TIMEOUT)
    except FileNotFoundError:
        raise FixtureError("rs274 not found: apt-get install --no-install-recommends linuxcnc-uspace")
    out = proc.stdout.decode("latin-1")
    err = proc.stderr.decode("latin-1")
    calls = []
    for line in out.splitlines():
        m = CALL_LINE_RE.match(line)
        if m:
            calls.append((m.group(1), m.group(2)))
    err_lines = err.split("\n")
    if err_lines and err_lines[-1] == "":
        err_lines.pop()
    # rs274 reports an error as two lines on stderr: the message, then the line's text
    message = text = None
    if proc.returncode != 0 and len(err_lines) >= 2:
        message, text = err_lines[-2].strip(), err_lines[-1]
    elif proc.returncode != 0:
        message, text = (err_lines[-1].strip() if err_lines else "rs274 failed"), ""
    return proc.returncode, calls, message, text


def numbers(argstr):
    return [float(v) for v in re.split(r"[,\s]+", argstr.strip()) if v]


# ----------------------------------------------------------------------------------------
# From canonical calls to rows


def rotate(x, y, degrees):
    t = math.radians(degrees)
    c, s = math.cos(t), math.sin(t)
    return x * c - y * s, x * s + y * c


class Converter:
    """Follows rs274's canonical calls and makes the rows.

    Lengths are kept in mm internally; every printed length is converted with the units in
    force when it was printed, as LinuxCNC's canon does (FROM_PROG_LEN at call time)."""

    def __init__(self, out_units):
        self.out_units = out_units
        self.inch = False  # program units of the calls being printed
        self.g5x = [0.0] * 3
        self.g92 = [0.0] * 3
        self.rot = 0.0
        self.g5x_unc = [0.0] * 3  # rounding of printed offsets, mm
        self.g92_unc = [0.0] * 3
        self.start = None  # (g5x, g92, rot, g5x_unc, g92_unc) at the end of start-up
        self.machine = [0.0, 0.0, 0.0]  # the program starts at machine zero
        self.plane = "XY"
        self.feed_rate = 0.0  # mm/min (or mm/rev in feed mode 1)
        self.feed_mode = 0
        self.speed = 0.0
        self.synch = None  # mm per revolution while spindle-synchronised
        self.rows = []  # dicts; "src" is filled by markers
        self.pending = []
        self.last_marker = None
        self.first_units = None
        self.started = False

    # units
    def f(self):
        return MM_PER_INCH if self.inch else 1.0

    def out(self, mm):
        return mm / MM_PER_INCH if self.out_units == "in" else mm

    # transforms
    def prog_to_machine(self, p):
        k = self.f()
        x, y = rotate(p[0] * k + self.g92[0], p[1] * k + self.g92[1], self.rot)
        return [x + self.g5x[0], y + self.g5x[1], p[2] * k + self.g92[2] + self.g5x[2]]

    def machine_to_prog_mm(self, m):
        x, y = rotate(m[0] - self.g5x[0], m[1] - self.g5x[1], -self.rot)
        return [x - self.g92[0], y - self.g92[1], m[2] - self.g5x[2] - self.g92[2]]

    def machine_to_start(self, m):
        g5x, g92, rot = self.start[0], self.start[1], self.start[2]
        x, y = rotate(m[0] - g5x[0], m[1] - g5x[1], -rot)
        return [x - g92[0], y - g92[1], m[2] - g5x[2] - g92[2]]

    def tolerance_mm(self, p_mm_with_g92, machine):
        base = 1e-4 * self.f()
        g5x0_unc, g920_unc = self.start[3], self.start[4]
        axes = [self.g5x_unc[a] + self.g92_unc[a] + g5x0_unc[a] + g920_unc[a] for a in range(3)]
        tol = base + max(axes[2], max(axes[0], axes[1]) * (1 if self.rot == 0 and self.start[2] == 0 else 2))
        half_unit = math.radians(0.5e-4)
        if self.rot != 0:
            tol += math.hypot(p_mm_with_g92[0], p_mm_with_g92[1]) * half_unit
        if self.start[2] != 0:
            tol += math.hypot(machine[0] - self.start[0][0], machine[1] - self.start[0][1]) * half_unit
        return tol

    def row_feed(self, kind):
        if kind == "rapid":
            return 0.0
        if self.synch is not None:
            return self.synch * self.speed
        if self.feed_mode == 1:
            return self.feed_rate * self.speed
        return self.feed_rate

    def add_row(self, kind, p, centre=None, turns=0, plane=None):
        """p: end point in the current program coordinates and units; centre likewise."""
        machine = self.prog_to_machine(p)
        k = self.f()
        tol = self.tolerance_mm([p[0] * k + self.g92[0], p[1] * k + self.g92[1]], machine)
        end = self.machine_to_start(machine)
        cen = [0.0, 0.0, 0.0]
        if centre is not None:
            cen = self.machine_to_start(self.prog_to_machine(centre))
        self.machine = machine
        self.push_row(kind, end, cen, turns, plane or self.plane, self.row_feed(kind), tol)

    def push_row(self, kind, end_mm, centre_mm, turns, plane, feed_mm, tol_mm):
        row = {
            "kind": kind,
            "xyz": [self.out(v) for v in end_mm],
            "c": [self.out(v) for v in centre_mm],
            "plane": plane,
            "turns": turns,
            "feed": self.out(feed_mm),
            "tol": self.out(tol_mm),
            "src": None,
        }
        self.rows.append(row)
        self.pending.append(row)

    def offset_unc(self, values):
        return [0.0 if v == 0 else 1e-4 * self.f() for v in values]

    def handle(self, name, args):
        if name == "ON_RESET":
            if self.start is None:
                self.start = (list(self.g5x), list(self.g92), self.rot, list(self.g5x_unc), list(self.g92_unc))
            self.started = True
            return
        if name == "USE_LENGTH_UNITS":
            self.inch = "INCHES" in args
            if self.started and self.first_units is None:
                self.first_units = "in" if self.inch else "mm"
            return
        if name == "SET_G5X_OFFSET":
            v = numbers(args)
            self.g5x = [x * self.f() for x in v[1:4]]
            self.g5x_unc = self.offset_unc(v[1:4])
            return
        if name == "SET_G92_OFFSET":
            v = numbers(args)
            self.g92 = [x * self.f() for x in v[0:3]]
            self.g92_unc = self.offset_unc(v[0:3])
            return
        if name == "SET_XY_ROTATION":
            self.rot = numbers(args)[0]
            return
        if name == "SELECT_PLANE":
            self.plane = args.strip().replace("CANON_PLANE_", "")
            if self.plane not in ("XY", "XZ", "YZ"):
                raise FixtureError("plane %s is not supported" % self.plane)
            return
        if name == "SET_FEED_RATE":
            self.feed_rate = numbers(args)[0] * self.f()
            return
        if name == "SET_FEED_MODE":
            self.feed_mode = int(numbers(args)[-1])
            return
        if name == "SET_SPINDLE_SPEED":
            self.speed = numbers(args)[-1]
            return
        if name == "START_SPEED_FEED_SYNC":
            self.synch = numbers(args)[0] * self.f()
            return
        if name == "STOP_SPEED_FEED_SYNCH":
            self.synch = None
            return
        if name == "COMMENT":
            m = re.fullmatch(r'"%s (\d+) (\d+)"' % MARK, args.strip())
            if m:
                src = (int(m.group(1)), int(m.group(2)))
                for row in self.pending:
                    row["src"] = src
                self.pending = []
                self.last_marker = src
            return
        if self.start is None and name in MOVES:
            raise FixtureError("a move before the end of rs274's start-up")
        if name in ("STRAIGHT_TRAVERSE", "STRAIGHT_FEED", "STRAIGHT_PROBE"):
            v = numbers(args)
            kind = "rapid" if name == "STRAIGHT_TRAVERSE" else "feed"
            before = list(self.machine)
            self.add_row(kind, v[0:3])
            if name == "STRAIGHT_PROBE":
                # rs274's dummy machine backs the probe off 0.254 mm (0.01 in) from the
                # programmed point towards where it came from; the interpreter goes on from there
                d = [before[a] - self.machine[a] for a in range(3)]
                n = math.sqrt(sum(x * x for x in d))
                if n > 0:
                    back = 0.254  # the same length in mm whatever the units (0.01 in)
                    self.machine = [self.machine[a] + back * d[a] / n for a in range(3)]
            return
        if name == "ARC_FEED":
            v = numbers(args)
            first_end, second_end, first_c, second_c, turns, axis_end = v[0:6]
            start = self.machine_to_prog_mm(self.machine)
            start = [s / self.f() for s in start]
            if self.plane == "XY":
                end = [first_end, second_end, axis_end]
                centre = [first_c, second_c, start[2]]
            elif self.plane == "XZ":  # first = z, second = x, axis = y
                end = [second_end, axis_end, first_end]
                centre = [second_c, start[1], first_c]
            else:  # YZ: first = y, second = z, axis = x
                end = [axis_end, first_end, second_end]
                centre = [start[0], first_c, second_c]
            self.add_row("arc", end, centre, int(turns))
            return
        if name == "RIGID_TAP":
            v = numbers(args)
            back = list(self.machine)
            tap_start = self.machine_to_start(back)
            self.add_row("feed", v[0:3])
            # and back out to where the tap started (where rs274's model machine stays)
            p = self.machine_to_prog_mm(back)
            tol = self.tolerance_mm([p[0] + self.g92[0], p[1] + self.g92[1]], back)
            self.machine = back
            self.push_row("feed", tap_start, [0.0, 0.0, 0.0], 0, self.plane, self.row_feed("feed"), tol)
            return
        if name in UNSUPPORTED_MOVES:
            # G5, G5.1 and G5.2 all come out as NURBS_FEED(n, ...) with no coordinates
            raise FixtureError("rs274 made %s, which this script cannot turn into rows" % name)


MOVES = {"STRAIGHT_TRAVERSE", "STRAIGHT_FEED", "STRAIGHT_PROBE", "ARC_FEED", "RIGID_TAP"}
UNSUPPORTED_MOVES = {"NURBS_FEED", "SPLINE_FEED", "NURBS_G5_FEED", "NURBS_G6_FEED"}


# ----------------------------------------------------------------------------------------
# Putting it together


def first_units_in_text(lines):
    """The first G20/G21 word of a program's text (comments left out), or None."""
    for line in lines:
        for m in re.finditer(r"[gG]\s*0*2\s*([01])(?![0-9.])", strip_comments(line)):
            return "in" if m.group(1) == "0" else "mm"
    return None


def locate_error(files, last_marker, message, text):
    """(file index, line) where rs274 stopped. Execution passed the last marker printed, so
    the line after it is the candidate; a loop or a jump can make it another line, which
    rs274's copy of the line's text tells."""
    cand = (last_marker[0], last_marker[1] + 1) if last_marker else (0, 1)
    want = (text or "").strip()

    def text_of(f, n):
        lines = files[f].lines
        return lines[n - 1].strip() if 1 <= n <= len(lines) else None

    if text_of(*cand) == want:
        return cand
    m = re.search(r"from line: (\d+)", message or "")
    if m:  # a source line (clean_message has mapped it from the marked copy)
        return (cand[0], int(m.group(1)))
    hits = [(f, n) for f in range(len(files)) for n in range(1, len(files[f].lines) + 1) if text_of(f, n) == want]
    after = [h for h in hits if h[0] == cand[0] and h[1] >= cand[1]]
    if after:
        return after[0]
    if hits:
        return hits[0]
    return cand


def clean_message(message, folder, marked):
    """rs274's message without the temporary folder, and with the line numbers it names
    ("from line: N") as lines of the source rather than of the marked copy."""
    if message is None:
        return None
    message = message.replace(folder + os.sep, "")
    if marked:
        message = re.sub(r"(line:? )(\d+)", lambda m: m.group(1) + str((int(m.group(2)) + 1) // 2), message)
    return message


def strip_calls(calls):
    return [c for c in calls if c[0] != "COMMENT"]


def make_fixture(program, options, rs_tools, rs_params, strip_uvw=False):
    """Runs rs274 on `program` and returns (args line items, rows, end line, facts)."""
    files = collect_files(program)
    with tempfile.TemporaryDirectory(prefix="kerfo-rs274-") as tmp:
        results = {}
        for marked in (True, False):
            folder = os.path.join(tmp, "marked" if marked else "plain")
            os.mkdir(folder)
            write_copies(files, folder, marked, strip_uvw)
            shutil.copy(rs_tools, os.path.join(folder, "tools.tbl"))
            shutil.copy(rs_params, os.path.join(folder, "params.var"))
            rc, calls, message, text = run_rs274(folder, files[0].name, "tools.tbl", "params.var")
            results[marked] = (rc, calls, clean_message(message, folder, marked), text)
    rc, calls, message, text = results[True]
    rc0, calls0, message0, _ = results[False]
    if strip_calls(calls) != strip_calls(calls0) or (message or "") != (message0 or ""):
        a, b = strip_calls(calls), strip_calls(calls0)
        k = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
        raise FixtureError(
            "%s: the line markers change what rs274 does (call %d: %s / %s; end: %s / %s)"
            % (program, k, a[k : k + 1], b[k : k + 1], message, message0)
        )

    text_units = first_units_in_text(files[0].lines)
    conv = Converter("mm")
    # first pass to learn the first units executed (cheap: the calls are in memory)
    for name, args in calls:
        if name in ("USE_LENGTH_UNITS", "ON_RESET"):
            conv.handle(name, args)
    out_units = options.units or conv.first_units or "mm"
    explicit_units = options.units
    if not explicit_units and (text_units or "mm") != out_units:
        explicit_units = out_units  # the text's first G20/G21 is not the first one run
    conv = Converter(out_units)
    for name, args in calls:
        conv.handle(name, args)

    if rc == 0:
        end = "ok"
        stop = None
    elif message == "File ended with no percent sign or program end":
        end = "no-program-end"
        stop = None
    else:
        stop = locate_error(files, conv.last_marker, message, text)
        where = "line %d" % stop[1] if stop[0] == 0 else "line %d of %s" % (stop[1], files[stop[0]].name)
        end = "error at %s: %s" % (where, message)
    # Moves made after the last marker belong to the line after it, the one being run (an
    # M2 line's own move; a corner arc that cutter compensation made for the next line
    # before that line's move was released, when an error came first).
    if conv.pending:
        rest = (conv.last_marker[0], conv.last_marker[1] + 1) if conv.last_marker else (0, 1)
        for row in conv.pending:
            row["src"] = rest
    start = conv.machine_to_start([0.0, 0.0, 0.0]) if conv.start else [0.0, 0.0, 0.0]
    facts = {
        "units": out_units,
        "explicit_units": explicit_units,
        "rows": conv.rows,
        "end": end,
        "message": message,
        "text": text,
        "stop": stop,
        "start": [conv.out(v) for v in start],
        "files": files,
    }
    return facts


def number(v):
    s = "%.6f" % v
    return "0.000000" if s == "-0.000000" else s


def fixture_text(facts, options, fixture_dir):
    opts = KerfoOptions(facts["explicit_units"], options.tool_table, options.params, options.machine_units)
    lines = ["# args: " + opts.as_args(fixture_dir)]
    lines.append("# oracle: rs274 (LinuxCNC %s) via make_fixtures.py; output units %s" % (rs274_version(), facts["units"]))
    lines.append("# start: " + " ".join(number(v) for v in facts["start"]))
    lines.append("\t".join(HEADER))
    for r in facts["rows"]:
        lines.append(
            "\t".join(
                [str(r["src"][1]), r["kind"]]
                + [number(v) for v in r["xyz"]]
                + [number(v) for v in r["c"]]
                + [r["plane"], str(r["turns"]), number(r["feed"]), "%.6g" % r["tol"]]
            )
        )
    lines.append("# end: " + facts["end"])
    return "\n".join(lines) + "\n"


_VERSION = None


def rs274_version():
    global _VERSION
    if _VERSION is None:
        try:
            out = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "linuxcnc-uspace"], capture_output=True)
            _VERSION = out.stdout.decode().strip() or "unknown version"
        except OSError:
            _VERSION = "unknown version"
    return _VERSION


class RsTables:
    """Inch copies of the tables for rs274, in a temporary folder."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kerfo-rs274-tables-")
        self.cache = {}

    def tools(self, path, machine_units):
        return self._copy(path, machine_units, tool_table_for_rs274, ".tbl")

    def params(self, path, machine_units):
        return self._copy(path, machine_units, params_for_rs274, ".var")

    def _copy(self, path, machine_units, convert, ext):
        key = (path, machine_units)
        if key not in self.cache:
            out = os.path.join(self.tmp.name, "t%d%s" % (len(self.cache), ext))
            with open(out, "w") as f:
                f.write(convert(read_text(path), machine_units or "mm"))
            self.cache[key] = out
        return self.cache[key]


def write_file(path, text, compress=False):
    tmp = path + ".tmp"
    data = text.encode("latin-1")
    if compress:
        with open(tmp, "wb") as raw:
            with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0) as gz:
                gz.write(data)
    else:
        with open(tmp, "wb") as f:
            f.write(data)
    os.replace(tmp, path)


def directives(path):
    """`; args: ...` and `; oracle: ...` lines of a case program."""
    args, oracle = "", set()
    for line in read_text(path).splitlines():
        m = re.match(r"\s*;\s*(args|oracle)\s*:(.*)$", line)
        if m and m.group(1) == "args":
            args = m.group(2).strip()
        elif m:
            oracle |= set(m.group(2).split())
    return args, oracle


def run_cases(names, tables):
    programs = sorted(
        f for f in os.listdir(CASES_DIR) if f.endswith(".ngc") and not f.startswith("sub_")
    )
    if names:
        programs = [p for p in programs if p[:-4] in names or p in names]
    failures = 0
    for prog in programs:
        path = os.path.join(CASES_DIR, prog)
        args, oracle = directives(path)
        options = KerfoOptions.parse(args, CASES_DIR)
        mu = options.machine_units or "mm"
        tools = tables.tools(options.tool_table or TOOLS_MM, mu)
        params = tables.params(options.params or ZERO_VAR, mu)
        try:
            facts = make_fixture(path, options, tools, params, strip_uvw="strip-uvw" in oracle)
        except FixtureError as e:
            print("FAILED %s: %s" % (prog, e), file=sys.stderr)
            failures += 1
            continue
        write_file(os.path.join(CASES_DIR, prog[:-4] + ".tsv"), fixture_text(facts, options, CASES_DIR))
        print("%-40s %5d rows  %s" % (prog, len(facts["rows"]), facts["end"]))
    return failures


# Why a corpus program stops early, in words (the rest of the row comes from rs274)
CORPUS_NOTES = {
    "camotics_locket_outside.ngc": "a closing `%` line without an opening one (after every move ran)",
    "linuxcnc_130207LZW.ngc": "a W word: the stand-alone rs274 knows only the axes XYZABC",
    "mfb-gcodes_371373P.gcode": "G78, which is no LinuxCNC G code (the file is of another dialect)",
    "pycut_g2.gcode": "G50 (scaling off, Fanuc), which is no LinuxCNC G code",
}


CORPUS_MACHINE_UNITS = {
    # its auto-levelling subroutine computes tile offsets from #5211/#5212 (G92, machine units)
    "pcb2gcode_multivibrator-extra-passes-two-isolators-tiles-al_back.ngc": "in",
}


def run_corpus(tables):
    programs = sorted(f for f in os.listdir(CORPUS_DIR) if f != "SOURCES.md")
    tools = tables.tools(CORPUS_TOOLS, "mm")
    params = tables.params(ZERO_VAR, "mm")
    report = [
        "# rs274 on the G-code corpus",
        "",
        "Made by `make_fixtures.py --corpus`: each program of `tests/data/gcode/` run by LinuxCNC's",
        "stand-alone `rs274` with `corpus.tbl` (no tool lengths) and an all-zero parameter file (`zero.var`), which is",
        "what `kerfo-cli moves` does with no options. `moves` counts the rows of the fixture.",
        "",
        "| File | Units | Moves | How rs274 ended | What stopped it |",
        "|---|---|---|---|---|",
    ]
    failures = 0
    for prog in programs:
        path = os.path.join(CORPUS_DIR, prog)
        # The stand-alone rs274 is an inch machine: a program that does arithmetic on the
        # parameters holding offsets (which are in the machine's units) needs Kerfo's
        # machine units to be inches too.
        options = KerfoOptions(machine_units=CORPUS_MACHINE_UNITS.get(prog))
        try:
            facts = make_fixture(path, options, tools, params)
        except FixtureError as e:
            print("FAILED %s: %s" % (prog, e), file=sys.stderr)
            failures += 1
            continue
        write_file(os.path.join(CORPUS_OUT, prog + ".tsv.gz"), fixture_text(facts, options, CORPUS_OUT), compress=True)
        end = facts["end"]
        if end == "ok":
            ended, why = "ok (M2/M30 or `%`)", ""
        elif end == "no-program-end":
            ended, why = "no-program-end", "no M2/M30/`%`: everything ran"
        else:
            ended = "error at line %d" % facts["stop"][1]
            why = "%s: `%s`" % (facts["message"], facts["text"].strip())
            if prog in CORPUS_NOTES:
                why += " (%s)" % CORPUS_NOTES[prog]
        report.append("| `%s` | %s | %d | %s | %s |" % (prog, facts["units"], len(facts["rows"]), ended, why))
        print("%-70s %6d rows  %s" % (prog, len(facts["rows"]), end))
    write_file(os.path.join(CORPUS_OUT, "REPORT.md"), "\n".join(report) + "\n")
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--cases", nargs="*", metavar="NAME", help="make the case fixtures (all, or these)")
    ap.add_argument("--corpus", action="store_true", help="make the corpus fixtures and REPORT.md")
    ap.add_argument("--program", help="make the table of one program (printed, or to -o)")
    ap.add_argument("--units", choices=["mm", "in"])
    ap.add_argument("--tool-table")
    ap.add_argument("--params")
    ap.add_argument("--machine-units", choices=["mm", "in"])
    ap.add_argument("-o", "--output")
    a = ap.parse_args()
    tables = RsTables()
    if a.program:
        options = KerfoOptions(
            a.units,
            os.path.abspath(a.tool_table) if a.tool_table else None,
            os.path.abspath(a.params) if a.params else None,
            a.machine_units,
        )
        mu = a.machine_units or "mm"
        tools = tables.tools(options.tool_table or TOOLS_MM, mu)
        params = tables.params(options.params or ZERO_VAR, mu)
        try:
            facts = make_fixture(a.program, options, tools, params)
        except FixtureError as e:
            sys.exit(str(e))
        where = os.path.dirname(os.path.abspath(a.output)) if a.output else os.getcwd()
        text = fixture_text(facts, options, where)
        if a.output:
            write_file(a.output, text, compress=a.output.endswith(".gz"))
        else:
            sys.stdout.write(text)
        return
    failures = 0
    everything = a.cases is None and not a.corpus
    if a.cases is not None or everything:
        failures += run_cases(a.cases or [], tables)
    if a.corpus or everything:
        failures += run_corpus(tables)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
