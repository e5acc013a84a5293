#!/usr/bin/env python3
"""The tables of bench/run and bench/every-n, from the records those scripts write.

    bench/report.py run RECORDS       the benchmark of the two binaries, with the L = 12 model
    bench/report.py every-n RECORDS   wall times of every n at one chain length

A record is one line of fields separated by spaces; its first field names its kind:
    meta KEY VALUE...
    quench KIND L n LABEL PEAK_KIB WALL_US...
    reference KIND L n LABEL STATUS START_US FIRST_US END_US FIRST_LINES LINES PEAK_KIB
    tables L n QUENCH_TABLE REFERENCE_TABLE
    evolve SIZE SECONDS  /  eigen SIZE SECONDS
Markdown goes to standard output.
"""

import math
import os
import statistics
import sys

TABLE_LINES = 10000


# ---------------------------------------------------------------- number formats

def fmt_s(x):
    """Seconds, to a few significant digits."""
    if x >= 100:
        return "%.0f" % x
    if x >= 10:
        return "%.1f" % x
    if x >= 1:
        return "%.2f" % x
    return "%.3g" % x


def fmt_long(x):
    """The same long time in minutes or hours, or nothing for a short one."""
    if x >= 3600:
        return "%.1f h" % (x / 3600)
    if x >= 120:
        return "%.0f min" % (x / 60)
    return ""


def fmt_estimate(x):
    """An estimated total: "≈ 872 (est.; 15 min)"."""
    long = fmt_long(x)
    return "≈ %s (est.%s)" % (fmt_s(x), "; " + long if long else "")


def fmt_ms(x):
    """A short time, in s, ms or µs."""
    if x >= 1:
        return "%.2f s" % x
    if x >= 1e-3:
        return "%.3g ms" % (x * 1e3)
    return "%.3g µs" % (x * 1e6)


def fmt_mib(kib):
    return "%.1f" % (kib / 1024)


def fmt_ratio(x):
    """Three significant digits at most, whole numbers from 10 on."""
    if x >= 1000:
        unit = 10 ** (int(math.log(x) / math.log(10)) - 2)
        x = int(x / unit + 0.5) * unit
    return "%.0f" % x if x >= 10 else "%.1f" % x


# ---------------------------------------------------------------- records

class Records:
    def __init__(self, path):
        self.meta = {}
        self.quench = []      # dicts, in the order run
        self.reference = []
        self.tables = {}      # (L, n) -> (quench table, reference table)
        self.evolve = {}      # size -> seconds per step
        self.eigen = {}
        with open(path, encoding="utf-8") as f:
            for line in f:
                self.add(line.rstrip("\n").split(" "))

    def add(self, fields):
        kind, rest = fields[0], fields[1:]
        if kind == "meta":
            self.meta[rest[0]] = " ".join(rest[1:])
        elif kind == "quench":
            self.quench.append({
                "kind": rest[0], "L": int(rest[1]), "n": int(rest[2]), "label": rest[3],
                "peak_kib": None if rest[4] == "-" else int(rest[4]),
                "wall": statistics.median(int(us) / 1e6 for us in rest[5:] if us)})
        elif kind == "reference":
            self.reference.append(reference_run(rest))
        elif kind == "tables":
            self.tables[(int(rest[0]), int(rest[1]))] = (rest[2], rest[3])
        elif kind in ("evolve", "eigen"):
            getattr(self, kind)[int(rest[0])] = float(rest[1])
        else:
            raise ValueError("unknown record " + kind)


def reference_run(fields):
    """One run of the reference: its start-up, cost of a step and total, measured or estimated."""
    kind, L, n, label, status, t0, tfirst, tend, first_lines, lines, peak = fields
    t0, tend, first_lines, lines = int(t0), int(tend), int(first_lines), int(lines)
    run = {"kind": kind, "L": int(L), "n": int(n), "label": label, "done": status == "done",
           "peak_kib": int(peak), "first": None, "step": None, "wall": None}
    if tfirst != "-":
        run["first"] = (int(tfirst) - t0) / 1e6
        if lines - first_lines >= 10:
            run["step"] = (tend - int(tfirst)) / 1e6 / (lines - first_lines)
    if run["done"]:
        run["wall"] = (tend - t0) / 1e6
    elif run["step"] is not None:
        run["wall"] = run["first"] + (TABLE_LINES - first_lines) * run["step"]
    return run


def largest_difference(quench_table, reference_table):
    """Largest difference of the error probabilities of two tables, or "times differ"."""
    def rows(path):
        with open(path, encoding="utf-8") as f:
            return [line.split() for line in f]
    q, r = rows(quench_table), rows(reference_table)
    if len(r) != TABLE_LINES or len(q) < len(r):
        return "times differ"
    if any(float(a[0]) != float(b[0]) for a, b in zip(q, r)):
        return "times differ"
    return "%.2g" % max(abs(float(a[1]) - float(b[1])) for a, b in zip(q, r))


def cpu_model():
    with open("/proc/cpuinfo", encoding="utf-8") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown processor"


# ---------------------------------------------------------------- bench/run

class Benchmark:
    """The table of bench/run: measured rows at L = 8 and 10, modelled reference at L = 12."""

    def __init__(self, records):
        self.r = records
        self.rows, self.checks, self.notes = [], [], []
        self.stopped_any = False
        self.bound = records.meta["bound"]
        generic10 = [x for x in records.reference if x["L"] == 10 and x["label"] == "generic"]
        self.step10 = {x["n"]: x["step"] for x in generic10 if x["step"] is not None}
        startups = [x["first"] for x in generic10 if x["first"] is not None]
        self.startup10 = statistics.median(startups) if startups else None
        ising = [x["first"] for x in records.reference
                 if x["kind"] == "extra" and x["label"] == "Ising" and x["first"] is not None]
        self.startup10_ising = ising[-1] if ising else None

    def row(self, *cells):
        self.rows.append("| " + " | ".join(str(c) for c in cells) + " |")

    def measured_row(self, q, ref):
        mem_cell = fmt_mib(ref["peak_kib"])
        if ref["done"]:
            ref_cell = fmt_s(ref["wall"])
            ratio_cell = fmt_ratio(ref["wall"] / q["wall"])
            tables = self.r.tables[(q["L"], q["n"])]
            self.checks.append("L = %d, n = %d: %s" % (q["L"], q["n"], largest_difference(*tables)))
        elif ref["wall"] is not None:
            self.stopped_any = True
            ref_cell = fmt_estimate(ref["wall"])
            ratio_cell = "≈ " + fmt_ratio(ref["wall"] / q["wall"])
            mem_cell += " †"
        else:
            self.stopped_any = True
            ref_cell = "n/a (no step within %s s)" % self.bound
            ratio_cell = "n/a"
            mem_cell += " †"
        self.row(q["L"], q["n"], q["label"], fmt_s(q["wall"]), fmt_mib(q["peak_kib"]), ref_cell,
                 mem_cell, ratio_cell)

    # The reference at L = 12, estimated: start-up 64 times that of L = 10 (two dense
    # decompositions, cubic in the size), and per step the evolution at 4096 (timed on its
    # own), the reduced matrices (2^(L+n) terms: the L = 10 part of the same n, or of n = 9 for
    # n = 11, scaled by the number of terms) and the eigenvalues of a 2^n matrix (timed on
    # their own).
    def estimated_row(self, q):
        n, label = q["n"], q["label"]
        startup10 = self.startup10 if label == "generic" else self.startup10_ising
        m = min(n, 9)
        cells = (12, n, label, fmt_s(q["wall"]), fmt_mib(q["peak_kib"]))
        if m not in self.step10 or startup10 is None:
            self.row(*cells, "n/a (no L = 10 figures)", "> 512 ‡", "n/a")
            return
        evo, eig = self.r.evolve, self.r.eigen
        rdm10 = max(0.0, self.step10[m] - evo[1024] - eig[1 << m])
        rdm12 = rdm10 * 4 * 2 ** (n - m)
        step12 = evo[4096] + rdm12 + eig[1 << n]
        startup12 = 64 * startup10
        total = startup12 + TABLE_LINES * step12
        self.row(*cells, fmt_estimate(total), "> 512 ‡", "≈ " + fmt_ratio(total / q["wall"]))
        self.notes.append(
            "L = 12, n = %d, %s: %s s start-up + 10000 × (%s evolution + %s reduced matrices + "
            "%s eigenvalues of %d × %d)" % (n, label, fmt_s(startup12), fmt_ms(evo[4096]),
                                             fmt_ms(rdm12), fmt_ms(eig[1 << n]), 1 << n, 1 << n))

    def build(self):
        refs = [x for x in self.r.reference if x["kind"] == "row"]
        rows = [x for x in self.r.quench if x["kind"] == "row"]
        for q, ref in zip(rows, refs):
            self.measured_row(q, ref)
        for q in self.r.quench:
            if q["kind"] == "estimate":
                self.estimated_row(q)

    def lines(self):
        meta, quick = self.r.meta, self.r.meta["quick"] == "1"
        package = meta.get("blas_package", "")
        elapsed = (int(meta["finished"]) - int(meta["started"])) / 1e6
        out = [
            "### Benchmark: `quench` against `quench-reference`",
            "",
            "- Command: `%s`" % meta["command"],
            "- Machine: %s, %d cores; every run on %s, OPENBLAS_NUM_THREADS=1"
            % (cpu_model(), os.cpu_count(), meta["pinning"]),
            "- BLAS: %s%s" % (meta["blas"], " (Debian package %s)" % package if package else ""),
            "- Date: %s; commit %s" % (meta["date"], meta["commit"]),
            "- Load average (1, 5, 15 min) at start: %s; at end: %s (a shared machine: other "
            "work ran beside the benchmark)" % (meta["load_start"], meta["load_end"]),
            "",
            "| L | n | start | `quench` wall (s) | `quench` peak (MiB) | `quench-reference` wall "
            "(s) | `quench-reference` peak (MiB) | speed-up |",
            "|---:|---:|---|---:|---:|---:|---:|---:|",
            *self.rows,
            "",
            "- Couplings: generic Jxy0 = 1, Jz0 = 0.5, hx0 = 0.3 quenched to Jxy1 = 0.8, Jz1 = "
            "-0.7, hx1 = 0.6; Ising Jxy0 = 0, Jz0 = 1, hx0 = 0 quenched to Jxy1 = 1, Jz1 = 0, "
            "hx1 = 0.3.",
            "- `quench`: median wall time of %s runs (process start to exit); peak resident "
            "memory (/usr/bin/time %%M) of one more run." % meta["runs"],
            "- `quench-reference`: one run, stopped after %s s. Where it did not finish, the total "
            "(est.) is its start-up (until the first line of pe_vs_T.dat) plus 10000 times the "
            "cost of a step, measured from the lines written after the first until it was "
            "stopped." % self.bound,
        ]
        if self.stopped_any:
            out.append("- †: peak until the run was stopped; every large allocation is made "
                       "before the first step.")
        if not quick:
            out += self.model_lines()
        if self.checks:
            out.append("- Largest difference between the error probabilities of the two tables, "
                       "where the reference finished: %s." % "; ".join(self.checks))
        out.append("- The benchmark took %s s, builds excluded." % fmt_s(elapsed))
        return out

    def model_lines(self):
        evo = self.r.evolve
        return [
            "- ‡: not run at L = 12; it holds two 4096 × 4096 complex matrices of 256 MiB each "
            "for the whole run.",
            "- L = 12 reference, estimated, not run: start-up + 10000 steps.",
            "  - Start-up: 64 × that of L = 10 (its two dense decompositions cost the cube of the "
            "size), %s s for the generic start (median of the L = 10 runs) and %s s for the Ising "
            "start, whose first Hamiltonian is diagonal."
            % (fmt_s(self.startup10 or 0), fmt_s(self.startup10_ising or 0)),
            "  - Evolution, two 4096 × 4096 complex matrix-vector products: timed on its own "
            "(bench/evolve_cost), %s a step. Scaling the L = 10 time (%s) by 16 would give %s: "
            "the 16 MiB matrix of L = 10 stays in the cache, the 256 MiB one of L = 12 does not."
            % (fmt_ms(evo[4096]), fmt_ms(evo[1024]), fmt_ms(16 * evo[1024])),
            "  - Reduced matrices, 2^(L+n) terms: the L = 10 step of the same n (of n = 9 for "
            "n = 11) less its evolution and eigenvalues, times the ratio of the numbers of terms "
            "(4, and 16 for n = 11).",
            "  - Eigenvalues of the 2^n × 2^n difference: timed on their own (bench/zheev_cost).",
            "  - A step costs the same for any couplings, so the Ising rows take the generic "
            "L = 10 steps.",
            *("  - " + note for note in self.notes),
        ]


# ---------------------------------------------------------------- bench/every-n

def every_n_lines(records):
    meta = records.meta
    L = int(meta["L"])
    walls = {(q["label"], q["n"]): q["wall"] for q in records.quench}
    out = ["Wall time in seconds of `quench` at L = %d, median of %s runs, one core (%s, commit %s)"
           % (L, meta["runs"], meta["date"], meta["commit"]), "",
           "| start |" + "".join(" n = %d |" % n for n in range(1, L)),
           "|---|" + "---:|" * (L - 1)]
    for label in ("generic", "Ising"):
        out.append("| %s |" % label + "".join(" %.2f |" % walls[(label, n)] for n in range(1, L)))
    return out


def main(argv):
    if len(argv) != 3 or argv[1] not in ("run", "every-n"):
        sys.exit("usage: bench/report.py run|every-n RECORDS")
    records = Records(argv[2])
    if argv[1] == "run":
        benchmark = Benchmark(records)
        benchmark.build()
        lines = benchmark.lines()
    else:
        lines = every_n_lines(records)
    print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv)
