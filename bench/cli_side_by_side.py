#!/usr/bin/env python3
"""Two builds of kerfo-cli side by side on the standard programs, in one run.

Runs `kerfo-cli simulate` of build A and build B, interleaved, on the generated
roughing and finishing programs (bench/gen_inputs.py: inputs/rough.nc with a 6 mm
flat end mill, inputs/finish.nc with a 6 mm ball, stock 0..100 x 0..100 x -20..0)
at 0.1 mm and 0.05 mm cells, and on the 1,000,000-line program (data/big_g1.nc, its
derived stock at the default resolution). Each configuration gives its arguments
per build, so an older build's stepping modes can be set against a newer build's
whole-move runs. Prints the median of the report's simulation seconds
("wall_seconds", loading excluded), the median process wall time (loading
included), the peak memory (MB) and the removed volume of each.

Usage: bench/cli_side_by_side.py OLD_CLI NEW_CLI [--inputs DIR] [--repeat N]
       [--only NAME]
DIR holds inputs/ and data/ (python3 bench/gen_inputs.py --out DIR); default: a
fresh temporary folder.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROUGH = ["--tool", "flat,6", "--stock", "0,0,-20,100,100,0", "--relative-arcs"]
FINISH = ["--tool", "ball,6", "--stock", "0,0,-20,100,100,0"]

# name, program, arguments of build A, arguments of build B
CONFIGS = [
    ("rough 0.1 mm: A fixed steps 0.1 / B whole", "inputs/rough.nc",
     ROUGH + ["--res", "1001", "--mode", "step", "--step", "0.1"], ROUGH + ["--res", "1001"]),
    ("rough 0.05 mm: A fixed steps 0.05 / B whole", "inputs/rough.nc",
     ROUGH + ["--res", "2001", "--mode", "step", "--step", "0.05"], ROUGH + ["--res", "2001"]),
    ("rough 0.1 mm: A time mode / B whole", "inputs/rough.nc",
     ROUGH + ["--res", "1001", "--mode", "time"], ROUGH + ["--res", "1001"]),
    ("rough 0.1 mm: time mode, both", "inputs/rough.nc",
     ROUGH + ["--res", "1001", "--mode", "time"], ROUGH + ["--res", "1001", "--mode", "time"]),
    ("finish 0.1 mm: A time mode / B whole", "finish_one_tool.nc",
     FINISH + ["--res", "1001", "--mode", "time"], FINISH + ["--res", "1001"]),
    ("finish 0.1 mm: A fixed steps 0.1 / B whole", "finish_one_tool.nc",
     FINISH + ["--res", "1001", "--mode", "step", "--step", "0.1"], FINISH + ["--res", "1001"]),
    ("finish 0.05 mm: A fixed steps 0.05 / B whole", "finish_one_tool.nc",
     FINISH + ["--res", "2001", "--mode", "step", "--step", "0.05"], FINISH + ["--res", "2001"]),
    ("1,000,000 lines, default: A time mode / B whole", "data/big_g1.nc",
     ["--mode", "time"], []),
    ("1,000,000 lines: A fixed steps 0.12 (a cell) / B whole", "data/big_g1.nc",
     ["--mode", "step", "--step", "0.12"], []),
]


def run(cli, program, args, report):
    start = time.perf_counter()
    proc = subprocess.Popen([cli, "simulate", program, *args, "--report", report],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{cli} simulate {program} failed ({proc.returncode}): {err[-400:]}")
    with open(report) as f:
        data = json.load(f)
    return data.get("wall_seconds", float("nan")), wall, usage.ru_maxrss / 1024, data.get("removed_volume")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--inputs")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--only")
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="kerfo-side-")
    inputs = a.inputs
    if not inputs:
        inputs = tmp
        gen = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen_inputs.py")
        subprocess.run([sys.executable, gen, "--out", inputs], check=True, stdout=subprocess.DEVNULL)
    report = os.path.join(tmp, "report.json")
    # Builds whose --tool fills only the current tool entry cut nothing after the
    # finishing program's "T2 M6": both builds run it without the tool change.
    with open(os.path.join(inputs, "inputs/finish.nc")) as f:
        finish = [line for line in f if line.strip() != "T2 M6"]
    with open(os.path.join(tmp, "finish_one_tool.nc"), "w") as f:
        f.writelines(finish)
    print(f"A = {a.old}\nB = {a.new}\n{os.cpu_count()} cores; medians of {a.repeat} interleaved runs\n")
    print(f"{'configuration':48} {'A sim s':>9} {'B sim s':>9} {'A/B':>7} {'A wall s':>9} {'B wall s':>9}"
          f" {'A MB':>6} {'B MB':>6} {'A vol mm3':>11} {'B vol mm3':>11}")
    for name, program, args_a, args_b in CONFIGS:
        if a.only and a.only not in name:
            continue
        path = os.path.join(tmp if program == "finish_one_tool.nc" else inputs, program)
        sims = {0: [], 1: []}
        walls = {0: [], 1: []}
        vols = {}
        peaks = {0: 0.0, 1: 0.0}
        for _ in range(a.repeat):
            for i, (cli, args) in enumerate(((a.old, args_a), (a.new, args_b))):
                sim, wall, peak, vol = run(cli, path, args, report)
                peaks[i] = max(peaks[i], peak)
                sims[i].append(sim)
                walls[i].append(wall)
                vols[i] = vol
        sa, sb = statistics.median(sims[0]), statistics.median(sims[1])
        wa, wb = statistics.median(walls[0]), statistics.median(walls[1])
        print(f"{name:48} {sa:9.3f} {sb:9.3f} {sa / sb if sb else float('inf'):7.1f} {wa:9.3f} {wb:9.3f}"
              f" {peaks[0]:6.0f} {peaks[1]:6.0f} {vols[0] or 0:11.1f} {vols[1] or 0:11.1f}")


if __name__ == "__main__":
    main()
