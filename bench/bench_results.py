#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The rows of make bench's closing table: one JSON line per comparison.

A benchmark that compares itself with a baseline calls add_row() (or writes
the same line itself); scripts/bench.sh empties the file at its start and
prints every row as one table at its end (python3 bench/bench_results.py).
Each line: {"row", "unit", "ours": spread, "baseline": {"name", spread...},
"ratio": spread, "runs"}, where a spread is {"min", "median", "max"}.
"""

import json
import os
import statistics
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def results_path():
    return Path(os.environ.get("QEL_BENCH_RESULTS", REPO / "build" / "bench" / "results.jsonl"))


def spread(values):
    return {"min": min(values), "median": statistics.median(values), "max": max(values)}


def add_row(row, unit, ours, baseline_name, baseline, ratios=None):
    """ours and baseline are the figures of each run; ratios, when not given,
    are ours[i] / baseline[i], the runs paired in the order they ran."""
    if ratios is None:
        ratios = [a / b for a, b in zip(ours, baseline) if b]
    if not ours or not baseline or not ratios:
        raise ValueError(f"{row}: nothing measured")
    line = {"row": row, "unit": unit, "ours": spread(ours), "baseline": {"name": baseline_name, **spread(baseline)},
            "ratio": spread(ratios), "runs": min(len(ours), len(baseline))}
    path = results_path()
    path.parent.mkdir(parents=True, exist_ok=True)
    with path.open("a") as out:
        out.write(json.dumps(line) + "\n")
    return line


def _figure(value):
    return f"{value:.4g}"


def print_table(path):
    rows = []
    if path.exists():
        for number, text in enumerate(path.read_text().splitlines(), 1):
            if not text.strip():
                continue
            try:
                rows.append(json.loads(text))
            except json.JSONDecodeError:
                print(f"{path}:{number}: not a JSON line", file=sys.stderr)
                return 1
    if not rows:
        print(f"no comparison rows in {path}")
        return 1
    header = ("comparison", "unit", "ours median (min-max)", "baseline median (min-max)", "ratio median (min-max)",
              "runs")
    table = [header]
    for r in rows:
        o, b, q = r["ours"], r["baseline"], r["ratio"]
        table.append((r["row"], r["unit"],
                      f"{_figure(o['median'])} ({_figure(o['min'])}-{_figure(o['max'])})",
                      f"{b.get('name', '')}: {_figure(b['median'])} ({_figure(b['min'])}-{_figure(b['max'])})",
                      f"{q['median']:.3f} ({q['min']:.3f}-{q['max']:.3f})", str(r.get("runs", ""))))
    widths = [max(len(line[i]) for line in table) for i in range(len(header))]
    for number, line in enumerate(table):
        print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
        if number == 0:
            print("  ".join("-" * width for width in widths))
    return 0


if __name__ == "__main__":
    sys.exit(print_table(Path(sys.argv[1]) if len(sys.argv) > 1 else results_path()))
