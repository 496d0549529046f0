#!/usr/bin/env python3
"""Compares `kerfo-cli moves` output with an rs274 fixture and prints the first differences.

    python3 tests/data/rs274/compare_moves.py EXPECTED.tsv[.gz] ACTUAL.tsv [--max N]
        [--ignore-lines] [--ignore-end]

EXPECTED is a fixture made by make_fixtures.py (tests/data/rs274/cases/*.tsv,
tests/data/rs274/corpus/*.tsv.gz); ACTUAL is what `kerfo-cli moves` printed with the
options on the fixture's `# args:` line (`-` reads standard input). Columns are found by
their header names, so ACTUAL needs no `tol` column. The rules, those of the C++ test:

- kind, plane and turns must be equal, and so must line (unless --ignore-lines);
- x y z cx cy cz must be within the fixture row's tol; feed within tol + 1e-6 x |feed|;
- when the fixture ends in `# end: error ...`, ACTUAL's rows must begin with all the
  fixture's rows (Kerfo may go on after the line LinuxCNC refused); otherwise both have
  the same number of rows;
- if ACTUAL has a `# end:` line too, its kind (ok, no-program-end, error) and error line
  must match (unless --ignore-end); the error message is not compared.

Exit status 0 when they agree, 1 when they differ, 2 on unreadable input.
"""

import argparse
import gzip
import re
import sys

COORDS = ["x", "y", "z", "cx", "cy", "cz"]


class Table:
    def __init__(self, path):
        self.path = path
        self.rows = []
        self.end = None
        self.header = None
        if path == "-":
            text = sys.stdin.read()
        else:
            opener = gzip.open if path.endswith(".gz") else open
            with opener(path, "rt", encoding="latin-1") as f:
                text = f.read()
        for number, line in enumerate(text.splitlines(), 1):
            if not line.strip():
                continue
            if line.startswith("#"):
                m = re.match(r"#\s*end:\s*(.*)$", line)
                if m:
                    self.end = m.group(1).strip()
                continue
            fields = line.rstrip("\r").split("\t")
            if self.header is None:
                if fields[0] != "line":
                    raise ValueError("%s:%d: expected the header line (line, kind, ...)" % (path, number))
                self.header = fields
                missing = [c for c in ["line", "kind", "plane", "turns", "feed"] + COORDS if c not in fields]
                if missing:
                    raise ValueError("%s: header lacks %s" % (path, ", ".join(missing)))
                continue
            if len(fields) != len(self.header):
                raise ValueError("%s:%d: %d fields, the header has %d" % (path, number, len(fields), len(self.header)))
            row = dict(zip(self.header, fields))
            row["_at"] = number
            self.rows.append(row)
        if self.header is None:
            raise ValueError("%s: no header line" % path)


def end_kind(end):
    """('ok' | 'no-program-end' | 'error', error line or None)."""
    if end is None:
        return None
    m = re.match(r"error at line (\d+)", end)
    if m:
        return ("error", int(m.group(1)))
    return (end.split()[0] if end else "", None)


def compare(expected, actual, ignore_lines=False, ignore_end=False):
    """A list of difference messages (empty when the tables agree)."""
    diffs = []
    n = min(len(expected.rows), len(actual.rows))
    for k in range(n):
        e, a = expected.rows[k], actual.rows[k]
        where = "row %d (line %d of the fixture file, %d of the actual)" % (k + 1, e["_at"], a["_at"])
        tol = float(e.get("tol", "1e-4"))
        bad = []
        for key in ["kind", "plane"]:
            if e[key] != a[key]:
                bad.append("%s %s != %s" % (key, a[key], e[key]))
        for key in ["line", "turns"]:
            if key == "line" and ignore_lines:
                continue
            try:
                if int(e[key]) != int(a[key]):
                    bad.append("%s %s != %s" % (key, a[key], e[key]))
            except ValueError:
                bad.append("%s %r is not a whole number" % (key, a[key]))
        for key in COORDS + ["feed"]:
            try:
                ev, av = float(e[key]), float(a[key])
            except ValueError:
                bad.append("%s %r is not a number" % (key, a[key]))
                continue
            limit = tol + (1e-6 * max(abs(ev), abs(av)) if key == "feed" else 0.0)
            if not abs(ev - av) <= limit:
                bad.append("%s %s != %s (off by %.3g, tol %.3g)" % (key, a[key], e[key], av - ev, limit))
        if bad:
            diffs.append("%s: %s" % (where, "; ".join(bad)))
    ended_in_error = (end_kind(expected.end) or ("",))[0] == "error"
    if ended_in_error:
        if len(actual.rows) < len(expected.rows):
            diffs.append(
                "actual has %d rows, fewer than the fixture's %d (rs274 stopped with an error after them)"
                % (len(actual.rows), len(expected.rows))
            )
    elif len(actual.rows) != len(expected.rows):
        diffs.append("actual has %d rows, the fixture %d" % (len(actual.rows), len(expected.rows)))
    if not ignore_end and actual.end is not None and expected.end is not None:
        ek, ak = end_kind(expected.end), end_kind(actual.end)
        if ek != ak:
            diffs.append("end: actual '%s', fixture '%s'" % (actual.end, expected.end))
    return diffs


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("expected")
    ap.add_argument("actual")
    ap.add_argument("--max", type=int, default=10, help="differences to print (default 10)")
    ap.add_argument("--ignore-lines", action="store_true", help="do not compare the line column")
    ap.add_argument("--ignore-end", action="store_true", help="do not compare the # end: lines")
    a = ap.parse_args()
    try:
        expected, actual = Table(a.expected), Table(a.actual)
    except (OSError, ValueError) as e:
        print("compare_moves: %s" % e, file=sys.stderr)
        sys.exit(2)
    diffs = compare(expected, actual, a.ignore_lines, a.ignore_end)
    for d in diffs[: a.max]:
        print(d)
    if len(diffs) > a.max:
        print("... and %d more" % (len(diffs) - a.max))
    print(
        "%s: %d rows, fixture %d rows; %s"
        % (a.actual, len(actual.rows), len(expected.rows), "%d differences" % len(diffs) if diffs else "they agree")
    )
    sys.exit(1 if diffs else 0)


if __name__ == "__main__":
    main()
