#!/usr/bin/env python3
"""The table of bench/wide, from the records it writes.

    bench/wide_report.py RECORDS

Records, one a line, fields separated by spaces:
    meta KEY VALUE...
    wide L n LABEL THREADS PEAK_KIB WALL_US...
    refused L
Markdown goes to standard output: one row per L, n and start, one wall-time column per number
of threads, the speed-up of the most threads over one, and the peak memory of each.
"""

import statistics
import sys

from report import cpu_model, fmt_mib, fmt_ratio, fmt_s


def read(path):
    meta, cells, refused = {}, {}, []
    with open(path, encoding="utf-8") as f:
        for line in f:
            kind, *rest = line.rstrip("\n").split(" ")
            if kind == "meta":
                meta[rest[0]] = " ".join(rest[1:])
            elif kind == "wide":
                L, n, label, threads, peak = rest[:5]
                wall = statistics.median(int(us) / 1e6 for us in rest[5:] if us)
                cells[(int(L), int(n), label, int(threads))] = (wall, int(peak))
            elif kind == "refused":
                refused.append(int(rest[0]))
            else:
                raise ValueError("unknown record " + kind)
    return meta, cells, refused


def table(meta, cells, refused):
    threads = sorted({k[3] for k in cells})
    rows = sorted({k[:3] for k in cells}, key=lambda r: (r[0], r[1], r[2] != "generic"))
    walls = " | ".join("wall, %d thread%s (s)" % (t, "" if t == 1 else "s") for t in threads)
    peaks = " | ".join("peak, %d thread%s (MiB)" % (t, "" if t == 1 else "s") for t in threads)
    speedup = len(threads) > 1
    out = [
        "Binary `%s` (checkout at commit %s), %s; %s (%s cores); median of %s runs; load average (1, 5, "
        "15 min) %s at start, %s at end."
        % (meta["binary"], meta["commit"], meta["date"], cpu_model(), meta["cores"],
           meta["runs"], meta["load_start"], meta["load_end"]),
        "",
        "| L | n | start | %s |%s %s |" % (walls, " speed-up |" if speedup else "", peaks),
        "|---:|---:|---|" + "---:|" * (2 * len(threads) + speedup),
    ]
    for L, n, label in rows:
        got = [cells.get((L, n, label, t)) for t in threads]
        wall_cells = [fmt_s(c[0]) if c else "–" for c in got]
        peak_cells = [fmt_mib(c[1]) if c else "–" for c in got]
        ratio = ([fmt_ratio(got[0][0] / got[-1][0]) if got[0] and got[-1] else "–"]
                 if speedup else [])
        out.append("| " + " | ".join([str(L), str(n), label] + wall_cells + ratio + peak_cells)
                   + " |")
    out += ["", "Generic: Jxy0 = 1, Jz0 = 0.5, hx0 = 0.3 quenched to Jxy1 = 0.8, Jz1 = -0.7, "
            "hx1 = 0.6. Ising: the Néel state of Jz0 = 1 quenched to Jxy1 = 1, Jz1 = 0, "
            "hx1 = 0.3. Field-free: Jxy0 = 1, Jz0 = 0.5 quenched to Jxy1 = 0.8, Jz1 = 1.3, no "
            "field. Command: `%s`." % meta["command"]]
    if refused:
        out.append("Not built into this binary (L out of bounds): L = %s."
                   % ", ".join(str(L) for L in refused))
    return out


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: bench/wide_report.py RECORDS")
    print("\n".join(table(*read(argv[1]))))


if __name__ == "__main__":
    main(sys.argv)
