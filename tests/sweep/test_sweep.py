#!/usr/bin/env python3
"""scripts/sweep end to end on small chains (L = 2 to 6), run as a user runs it.

Environment: QUENCH_BINARY (the quench to run; default build/quench of this checkout) and
SWEEP_SCRIPT (default scripts/sweep of this checkout). Run one group with
    tests/sweep/test_sweep.py -v LocalRuns
"""

import concurrent.futures
import hashlib
import json
import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SWEEP = os.environ.get("SWEEP_SCRIPT", os.path.join(SOURCE, "scripts", "sweep"))
QUENCH = os.path.abspath(os.environ.get("QUENCH_BINARY", os.path.join(SOURCE, "build", "quench")))
KEYS = ("L", "n", "Jxy0", "Jz0", "hx0", "Jxy1", "Jz1", "hx1")
BASE = {"L": "4", "n": "1", "Jxy0": "1.0", "Jz0": "0.5", "hx0": "0.3",
        "Jxy1": "0.8", "Jz1": "-0.7", "hx1": "0.6"}


def sweep_file(**values):
    """A sweep file in the [Sim] form with the base couplings, some keys replaced."""
    merged = {**BASE, **values}
    return "# written by the test\n[Sim]\n" + "".join(f"{k} = {merged[k]}\n" for k in KEYS)


def write(path, text, mode=None):
    with open(path, "w") as f:
        f.write(text)
    if mode is not None:
        os.chmod(path, mode)


def read(path):
    with open(path) as f:
        return f.read()


def read_params(path):
    """The eight values of a params.cfg, read independently of the script."""
    values = {}
    for line in read(path).splitlines():
        line = line.split("#")[0].strip()
        if "=" in line:
            key, value = (p.strip() for p in line.split("=", 1))
            values[key] = value
    return values


def case_dirs(outdir):
    return sorted(d for d in os.listdir(outdir) if d[0].isdigit())


def run_by_hand(params_cfg, scratch):
    """Table and standard output of quench run in a fresh directory on that params.cfg."""
    directory = tempfile.mkdtemp(dir=scratch)
    shutil.copy(params_cfg, os.path.join(directory, "params.cfg"))
    out = subprocess.run([QUENCH], cwd=directory, capture_output=True, check=True)
    with open(os.path.join(directory, "pe_vs_T.dat"), "rb") as f:
        return f.read(), out.stdout


def logging_quench(directory, log):
    """A quench that notes each run's directory in `log`, then runs the real one."""
    path = os.path.join(directory, "logging-quench")
    write(path, f"#!/usr/bin/env bash\necho \"$PWD\" >>'{log}'\nexec '{QUENCH}' \"$@\"\n", 0o755)
    return path


def logged_cases(log):
    if not os.path.exists(log):
        return []
    return sorted(os.path.basename(line) for line in read(log).splitlines())


class SweepTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="quench-sweep-test.")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.cfg = os.path.join(self.scratch, "sweep.cfg")
        self.out = os.path.join(self.scratch, "out")

    def sweep(self, *args, quench=QUENCH, cfg=None, out=None, env=None):
        command = [sys.executable, SWEEP, "--quench", quench, *args,
                   cfg or self.cfg, out or self.out]
        return subprocess.run(command, capture_output=True, text=True, timeout=300,
                              stdin=subprocess.DEVNULL, env=env)

    def assert_same_as_by_hand(self, directory, name):
        """The case's table and console lines are those of quench run by hand on its params.cfg."""
        table, stdout = run_by_hand(os.path.join(directory, "params.cfg"), self.scratch)
        with open(os.path.join(directory, "pe_vs_T.dat"), "rb") as f:
            self.assertEqual(f.read(), table, name)
        with open(os.path.join(directory, "stdout"), "rb") as f:
            self.assertEqual(f.read(), stdout, name)

    def expand(self, text):
        write(self.cfg, text)
        result = self.sweep("--prepare")
        self.assertEqual(result.returncode, 0, result.stderr)
        return case_dirs(self.out)


class Expansion(SweepTest):
    """Lists, ranges, their product, the names and the params.cfg of each case."""

    def test_product_of_a_list_and_a_range(self):
        names = self.expand(sweep_file(L="4 6", Jz1="-0.7 0.5", hx1="0.1:0.3:0.1"))
        expected = [f"{i + 1:02d}_L={L}_Jz1={jz}_hx1={hx}"
                    for i, (L, jz, hx) in enumerate((L, jz, hx) for L in ("4", "6")
                                                    for jz in ("-0.7", "0.5")
                                                    for hx in ("0.1", "0.2", "0.3"))]
        self.assertEqual(names, expected)
        for name in names:
            values = read_params(os.path.join(self.out, name, "params.cfg"))
            swept = dict(part.split("=") for part in name.split("_")[1:])
            self.assertEqual({k: values[k] for k in ("L", "Jz1", "hx1")}, swept)
            self.assertEqual((values["n"], values["Jxy0"], values["Jz0"], values["hx0"],
                              values["Jxy1"]), ("1", "1", "0.5", "0.3", "0.8"))

    def test_ranges(self):
        # Each sweep's values of hx1 written out by hand: ends on the grid included, ends off it
        # not, descending ranges, exponents, values in decimal without binary rounding noise.
        tenths = [str(k // 10) if k % 10 == 0 else f"{k // 10}.{k % 10}" for k in range(1, 21)]
        table = [
            ("0.1:2.0:0.1", tenths),
            ("0:1:0.3", ["0", "0.3", "0.6", "0.9"]),
            ("0:1:0.333333333333", ["0", "0.333333333333", "0.666666666666", "1"]),
            ("0:1:0.3333333333334", ["0", "0.3333333333334", "0.6666666666668", "1"]),
            ("1:0.5:-0.25", ["1", "0.75", "0.5"]),
            ("0.5:0.5:1", ["0.5"]),
            ("-1:1:1", ["-1", "0", "1"]),
            ("1e-3:3e-3:1e-3", ["0.001", "0.002", "0.003"]),
            ("0.3 0:0.2:0.1 2", ["0.3", "0", "0.1", "0.2", "2"]),
            ("0.5,1.5, 2.5", ["0.5", "1.5", "2.5"]),
            ("0.1 : 0.3 : 0.1", ["0.1", "0.2", "0.3"]),
            ("1 0 :0.2: 0.1", ["1", "0", "0.1", "0.2"]),
        ]
        for text, values in table:
            with self.subTest(hx1=text):
                shutil.rmtree(self.out, ignore_errors=True)
                names = self.expand(sweep_file(hx1=text))
                if len(values) == 1:
                    self.assertEqual(names, ["1"])
                else:
                    self.assertEqual([n.split("=", 1)[1] for n in names], values)
                written = [read_params(os.path.join(self.out, n, "params.cfg"))["hx1"]
                           for n in names]
                self.assertEqual(written, values)

    def test_names_sort_in_the_order_of_the_cases(self):
        names = self.expand(sweep_file(L="2:6:2", n="1", hx1="0.5 1.5 0.25 1"))
        self.assertEqual(len(names), 12)
        self.assertEqual([int(n.split("_")[0]) for n in names], list(range(1, 13)))
        self.assertEqual([n.split("_")[1] for n in names],
                         ["L=2"] * 4 + ["L=4"] * 4 + ["L=6"] * 4)

    def test_dotted_keys_comments_and_no_swept_key(self):
        text = "".join(f"Sim.{k} = {BASE[k]}   # comment\n\n" for k in KEYS)
        self.assertEqual(self.expand(text), ["1"])
        self.assertEqual(read_params(os.path.join(self.out, "1", "params.cfg"))["Jz1"], "-0.7")

    def test_each_params_cfg_is_taken_by_quench(self):
        self.expand(sweep_file(L="2 6", n="1", hx1="1e-3 -2.5"))
        for name in case_dirs(self.out):
            run_by_hand(os.path.join(self.out, name, "params.cfg"), self.scratch)


class BadSweepFiles(SweepTest):
    """Refused with one line and status 3 before anything is written or run."""

    CASES = [
        ("unknown key", sweep_file() + "hx2 = 1\n", "unknown key 'Sim.hx2'"),
        ("key in another section", sweep_file() + "[Other]\nL = 4\n", "unknown key 'Other.L'"),
        ("key twice", "Sim.L = 4\n" + sweep_file(), "key 'Sim.L' given twice"),
        ("key missing", sweep_file().replace("hx0 = 0.3\n", ""), "no value for Sim.hx0"),
        ("empty list", sweep_file(hx1=""), "empty list"),
        ("list of commas", sweep_file(hx1=", ,"), "empty list"),
        ("not key = value", sweep_file() + "hx1 0.5\n", "not 'key = value'"),
        ("step zero", sweep_file(hx1="0:1:0"), "step 0 and never ends"),
        ("step the wrong way", sweep_file(hx1="0:1:-0.1"), "never ends"),
        ("range of two parts", sweep_file(hx1="0:1"), "is not start:stop:step (three numbers"),
        ("too many cases", sweep_file(hx1="0:1:1e-6"), "more than 100000"),
        ("product too large", sweep_file(hx0="1:400:1", hx1="1:400:1"), "more than 100000"),
        ("same value twice", sweep_file(hx1="0.5 0.50"), "0.5 twice"),
        ("n equal to L", sweep_file(L="4", n="1 4"), "L = 4, n = 4 cannot run"),
        ("n zero", sweep_file(n="0"), "n must be 1 to L - 1"),
        ("n too large for one L", sweep_file(L="2 4", n="3"), "L = 2, n = 3 cannot run"),
        ("odd L", sweep_file(L="5"), "L must be even"),
        ("L too large", sweep_file(L="2:14:2"), "L = 14, n = 1 cannot run: L must be even, 2 "
         "to 12 (a binary of the wide build, QUENCH_MAX_L >= 14, takes it: give --max-L 14"),
        ("L not whole", sweep_file(L="4.5"), "'4.5' is not a whole number"),
        ("nan", sweep_file(hx1="0.5 nan"), "'nan' is not a finite number"),
        ("infinity", sweep_file(Jz0="-inf"), "'-inf' is not a finite number"),
        ("coupling too large", sweep_file(Jxy1="1e151"), "too large"),
        ("coupling beyond double", sweep_file(Jxy1="-1e400"), "too large"),
        ("not a number", sweep_file(hx1="0.5 abc"), "'abc' is not a number"),
    ]

    def test_table_of_bad_files(self):
        for label, text, message in self.CASES:
            with self.subTest(label):
                write(self.cfg, text)
                result = self.sweep()
                self.assertEqual(result.returncode, 3, result.stdout)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("Error: "), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertFalse(os.path.exists(self.out))

    def test_longer_chains_up_to_the_bound_given(self):
        write(self.cfg, sweep_file(L="12 14 16", n="1"))
        result = self.sweep("--max-L", "16", "--prepare")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(case_dirs(self.out)), 3)
        # The bound is remembered: a summary need not be told it again.
        result = self.sweep("--summary", "--no-plots")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("0 of 3 cases complete", result.stdout)
        for bound, message in (("14", "L = 16, n = 1 cannot run: L must be even, 2 to 14"),
                               ("15", "not an even number from 12 to 24"),
                               ("26", "not an even number from 12 to 24")):
            with self.subTest(bound):
                result = self.sweep("--max-L", bound, "--prepare", out=self.out + bound)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)

    def test_missing_file_and_a_directory_of_another_sweep(self):
        result = self.sweep(cfg=os.path.join(self.scratch, "absent.cfg"))
        self.assertEqual((result.returncode, result.stderr.count("\n")), (3, 1))
        self.assertIn("cannot read sweep file", result.stderr)
        write(self.cfg, sweep_file(hx1="0.5 1"))
        self.assertEqual(self.sweep("--prepare").returncode, 0)
        write(self.cfg, sweep_file(hx1="0.5 2"))
        result = self.sweep()
        self.assertEqual(result.returncode, 3)
        self.assertIn("holds another sweep", result.stderr)
        os.makedirs(os.path.join(self.scratch, "other"))
        write(os.path.join(self.scratch, "other", "notes"), "mine\n")
        result = self.sweep(out=os.path.join(self.scratch, "other"))
        self.assertEqual(result.returncode, 3)
        self.assertIn("holds no sweep", result.stderr)


class LocalRuns(SweepTest):
    """GNU parallel on this machine: complete runs, re-runs, a killed sweep, a failing case."""

    def run_sweep(self, text, *args, quench=QUENCH):
        write(self.cfg, text)
        return self.sweep("-j", "3", *args, quench=quench)

    def test_every_table_equals_a_run_by_hand_and_a_rerun_does_nothing(self):
        result = self.run_sweep(sweep_file(L="2 4 6", n="1", Jz1="-0.7 0.5"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("6 of 6 cases complete", result.stdout)
        self.assertIn("sweep: 6/6 run", result.stderr)
        names = case_dirs(self.out)
        self.assertEqual(len(names), 6)
        for name in names:
            directory = os.path.join(self.out, name)
            self.assert_same_as_by_hand(directory, name)
            self.assertEqual(read(os.path.join(directory, "stderr")), "")
            self.assertEqual(read(os.path.join(directory, "status")), "0\n")
        log = os.path.join(self.scratch, "log")
        again = self.run_sweep(sweep_file(L="2 4 6", n="1", Jz1="-0.7 0.5"), "--new-binary",
                               quench=logging_quench(self.scratch, log))
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("nothing to run", again.stdout)
        self.assertEqual(logged_cases(log), [])

    def test_rerun_redoes_exactly_the_incomplete_cases(self):
        text = sweep_file(L="2 4", n="1", hx1="0.2 0.4 0.6")
        self.assertEqual(self.run_sweep(text).returncode, 0)
        names = case_dirs(self.out)
        path = {name: os.path.join(self.out, name) for name in names}
        with open(os.path.join(path[names[1]], "pe_vs_T.dat")) as f:
            lines = f.readlines()

        def cut(name, keep):
            with open(os.path.join(path[name], "pe_vs_T.dat"), "w") as f:
                f.write(keep)

        damage = {
            names[0]: lambda n: os.remove(os.path.join(path[n], "status")),      # killed
            names[1]: lambda n: cut(n, "".join(lines[:-1])),                       # 9999 rows
            names[2]: lambda n: cut(n, "".join(lines)[:-3]),                       # last row cut
            names[3]: lambda n: write(os.path.join(path[n], "status"), "3\n"),    # failed
            names[4]: lambda n: os.remove(os.path.join(path[n], "pe_vs_T.dat")),  # no table
        }
        for name, spoil in damage.items():
            spoil(name)
        log = os.path.join(self.scratch, "log")
        result = self.run_sweep(text, "--new-binary", quench=logging_quench(self.scratch, log))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("running 5 of 6 cases", result.stdout)
        self.assertEqual(logged_cases(log), sorted(damage))

    def test_a_killed_sweep_is_completed_by_a_rerun(self):
        # The second case hangs, as a long run would, after writing part of its table.
        text = sweep_file(L="2 4 6", n="1")
        write(self.cfg, text)
        hanging = os.path.join(self.scratch, "hanging-quench")
        write(hanging, f"""#!/usr/bin/env bash
if [[ -e hang ]]; then
  '{QUENCH}' >/dev/null && head -n 4321 pe_vs_T.dat >part && mv part pe_vs_T.dat
  echo $$ >hang.pid
  exec sleep 600
fi
exec '{QUENCH}'
""", 0o755)
        self.assertEqual(self.sweep("--prepare", quench=hanging).returncode, 0)
        names = case_dirs(self.out)
        victim = os.path.join(self.out, names[1])
        write(os.path.join(victim, "hang"), "")
        child = subprocess.Popen([sys.executable, SWEEP, "--quench", hanging, "-j", "3",
                                  self.cfg, self.out], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        others = [os.path.join(self.out, n, "status") for n in (names[0], names[2])]
        deadline = time.monotonic() + 60
        while not (all(map(os.path.exists, others)) and
                   os.path.exists(os.path.join(victim, "hang.pid"))):
            self.assertLess(time.monotonic(), deadline, "the cases did not start")
            time.sleep(0.05)
        child.send_signal(signal.SIGTERM)
        _, err = child.communicate(timeout=60)
        self.assertEqual(child.returncode, 128 + signal.SIGTERM, err)
        self.assertIn("run the same command again", err)
        self.assertFalse(os.path.exists(os.path.join(victim, "status")))
        pid = int(read(os.path.join(victim, "hang.pid")))
        self.assertFalse(process_alive(pid), "the hanging run outlived the sweep")

        log = os.path.join(self.scratch, "log")
        result = self.sweep("-j", "3", "--new-binary", quench=logging_quench(self.scratch, log))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(logged_cases(log), [names[1]])
        table, _ = run_by_hand(os.path.join(victim, "params.cfg"), self.scratch)
        with open(os.path.join(victim, "pe_vs_T.dat"), "rb") as f:
            self.assertEqual(f.read(), table)

    def test_a_failing_case_is_reported_and_the_others_complete(self):
        write(self.cfg, sweep_file(L="2 4", hx1="0.3 0.6"))
        self.assertEqual(self.sweep("--prepare").returncode, 0)
        names = case_dirs(self.out)
        # quench cannot write its table where a directory stands in its way.
        os.mkdir(os.path.join(self.out, names[2], "pe_vs_T.dat"))
        result = self.sweep("-j", "2")
        self.assertEqual(result.returncode, 1, result.stderr)
        errors = [l for l in result.stderr.splitlines() if l.startswith("Error")]
        self.assertEqual(errors, [f"Error: case {names[2]}: failed:3: Error: cannot open "
                                  "pe_vs_T.dat for writing: Is a directory"])
        self.assertIn("3 of 4 cases complete", result.stdout)
        status = {row[0]: row[-1] for row in summary_table(self.out)[1:]}
        self.assertEqual(status, {names[0]: "ok", names[1]: "ok", names[2]: "failed:3",
                                  names[3]: "ok"})
        os.rmdir(os.path.join(self.out, names[2], "pe_vs_T.dat"))
        result = self.sweep("-j", "2")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("running 1 of 4 cases", result.stdout)

    def test_a_case_running_elsewhere_is_left_alone(self):
        # A run of one case started by hand (as a Slurm task would be) has written its first
        # line and waits; a sweep here meanwhile must neither run that case again nor touch
        # its files, which the live run goes on writing at its own offset.
        write(self.cfg, sweep_file(hx1="0.3 0.6 0.9"))
        waiting = os.path.join(self.scratch, "waiting-quench")
        write(waiting, f"""#!/usr/bin/env bash
if [[ -e wait ]]; then
  rm wait
  echo "first line of the live run"
  while [[ ! -e go ]]; do sleep 0.05; done
fi
exec '{QUENCH}'
""", 0o755)
        self.assertEqual(self.sweep("--prepare", quench=waiting).returncode, 0)
        names = case_dirs(self.out)
        live = os.path.join(self.out, names[1])
        write(os.path.join(live, "wait"), "")
        run = subprocess.Popen([os.path.join(self.out, "run-case"), live],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(run.kill)
        deadline = time.monotonic() + 60
        while os.path.exists(os.path.join(live, "wait")) or not read(os.path.join(live, "stdout")):
            self.assertLess(time.monotonic(), deadline, "the live run did not start")
            time.sleep(0.05)

        result = self.sweep("-j", "3", "--no-plots", quench=waiting)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"Error: case {names[1]}: running elsewhere, left alone", result.stderr)
        self.assertIn("2 of 3 cases complete", result.stdout)
        status = {row[0]: row[-1] for row in summary_table(self.out)[1:]}
        self.assertEqual(status, {names[0]: "ok", names[1]: "running", names[2]: "ok"})
        self.assertEqual(read(os.path.join(live, "stdout")), "first line of the live run\n")
        self.assertFalse(os.path.exists(os.path.join(live, "status")))
        # The same refusal when run-case itself meets the live run, as a Slurm task would.
        again = subprocess.run([os.path.join(self.out, "run-case"), live], capture_output=True,
                               text=True)
        self.assertEqual(again.returncode, 75)
        self.assertIn("running elsewhere", again.stderr)
        self.assertEqual(read(os.path.join(live, "stdout")), "first line of the live run\n")

        write(os.path.join(live, "go"), "")
        self.assertEqual(run.wait(timeout=60), 0)
        table, stdout = run_by_hand(os.path.join(live, "params.cfg"), self.scratch)
        with open(os.path.join(live, "stdout"), "rb") as f:
            self.assertEqual(f.read(), b"first line of the live run\n" + stdout)
        with open(os.path.join(live, "pe_vs_T.dat"), "rb") as f:
            self.assertEqual(f.read(), table)
        result = self.sweep("-j", "3", "--no-plots", quench=waiting)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("nothing to run", result.stdout)

    def test_a_live_slurm_job_of_the_sweep_stops_a_local_run(self):
        write(self.cfg, sweep_file(hx1="0.3 0.6"))
        self.assertEqual(self.sweep("--prepare").returncode, 0)
        os.makedirs(os.path.join(self.out, "slurm"))
        write(os.path.join(self.out, "slurm", "job_id"), "41\n42\n")
        tools = fake_slurm(self.scratch, live=["42"])
        log = os.path.join(self.scratch, "log")
        result = self.sweep("-j", "2", "--new-binary", quench=logging_quench(self.scratch, log),
                            env=tools.env)
        self.assertEqual(result.returncode, 3, result.stdout)
        self.assertEqual(result.stderr, "Error: job 42 of this sweep is still queued or running: "
                         "wait for it or cancel it (scancel 42) before running the sweep again\n")
        self.assertEqual(logged_cases(log), [])

    def test_options_refused(self):
        write(self.cfg, sweep_file())
        for args, message in [(("-j", "0"), "not a whole number of at least 1"),
                              (("-j", "2", "--slurm"), "not with --slurm"),
                              (("--slurm", "--mem", "1G\n#SBATCH --x"), "holds white space"),
                              (("--slurm", "--partition", ""), "is empty"),
                              (("--frobnicate",), "unrecognized arguments"),
                              (("--partition", "debug"), "--partition is for Slurm: add --slurm"),
                              (("--account", "phys123"), "--account is for Slurm"),
                              (("--throttle", "4"), "--throttle is for Slurm"),
                              (("--cases-per-task", "4"), "--cases-per-task is for Slurm"),
                              (("--sbatch=--exclusive",), "--sbatch is for Slurm"),
                              (("--slurm", "--sbatch", "exclusive"), "not an sbatch option"),
                              (("--slurm", "--split", "2", "--cases-per-task", "2"),
                               "does not go with --split"),
                              (("--split", "0"), "not a whole number from 1 to 1000"),
                              (("--threads", "0"), "not a whole number of at least 1")]:
            with self.subTest(args=args):
                result = self.sweep(*args)
                self.assertEqual(result.returncode, 3)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("Error: "), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.out))
        result = self.sweep(quench=os.path.join(self.scratch, "absent"))
        self.assertEqual(result.returncode, 3)
        self.assertIn("not an executable file", result.stderr)


class FakeSlurm:
    def __init__(self, directory, env):
        self.directory, self.env = directory, env

    def sbatch_calls(self):
        path = os.path.join(self.directory, "sbatch.log")
        return [line.split() for line in read(path).splitlines()] if os.path.exists(path) else []


def fake_slurm(scratch, live=()):
    """sbatch and squeue stand-ins first on PATH: sbatch notes its arguments and answers job
    101, 102, ...; squeue lists a job when it is one of `live`."""
    directory = tempfile.mkdtemp(dir=scratch)
    write(os.path.join(directory, "sbatch"), f"""#!/usr/bin/env bash
echo "$*" >>'{directory}/sbatch.log'
echo $((100 + $(wc -l <'{directory}/sbatch.log')))
""", 0o755)
    write(os.path.join(directory, "squeue"), f"""#!/usr/bin/env bash
for job in {" ".join(live)}; do [[ "$3" == "$job" ]] && echo "$job"; done
exit 0
""", 0o755)
    env = dict(os.environ, PATH=directory + os.pathsep + os.environ["PATH"])
    return FakeSlurm(directory, env)


def process_alive(pid):
    """False also for a zombie: a killed orphan waits there until init reaps it."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def summary_table(outdir):
    return [line.split("\t") for line in read(os.path.join(outdir, "summary.tsv")).splitlines()]


def expected_figures(directory):
    """The summary's quantities of one case, by plain loops over its table and its output."""
    times, values = [], []
    with open(os.path.join(directory, "pe_vs_T.dat")) as f:
        for line in f:
            t, p = line.split()
            times.append(t)
            values.append(p)
    lowest = 0
    for i in range(len(values)):
        if float(values[i]) < float(values[lowest]):
            lowest = i
    total = 0.0
    for i in range(5000, 10000):  # rows 5001 to 10000, from T = 50
        total += float(values[i])
    mean = total / 5000
    square = 0.0
    for i in range(5000, 10000):
        square += (float(values[i]) - mean) ** 2
    out = read(os.path.join(directory, "stdout")).splitlines()
    return {"ground0": out[2].split()[0], "ground1": out[4].split()[0],
            "energy": out[6].split()[0], "min_Pe": values[lowest], "T_min": times[lowest],
            "mean_Pe_T50": mean, "std_Pe_T50": math.sqrt(square / 5000),
            "E_above_ground": float(out[6].split()[0]) - float(out[4].split()[0]),
            "times": times, "values": [float(v) for v in values]}


DIP_DEPTH = 0.002


def png_size(path):
    """Width and height from a PNG's header, or None when it is not one."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


class Summary(SweepTest):
    """summary.tsv against values computed here from the tables, and the plots."""

    HEADER = ["case", *KEYS, "ground0", "ground1", "energy", "min_Pe", "T_min", "mean_Pe_T50",
              "E_above_ground", "dip_T", "dip_Pe", "std_Pe_T50", "rows", "seconds", "status"]

    def check_row(self, row, directory):
        fields = dict(zip(self.HEADER, row))
        expected = expected_figures(directory)
        self.assertEqual(fields["status"], "ok")
        self.assertEqual(fields["rows"], "10000")
        self.assertTrue(fields["seconds"].isdigit(), fields["seconds"])
        self.assertEqual({k: fields[k] for k in KEYS},
                         read_params(os.path.join(directory, "params.cfg")))
        for key in ("ground0", "ground1", "energy", "min_Pe", "T_min"):
            self.assertEqual(fields[key], expected[key], key)
        for key in ("mean_Pe_T50", "std_Pe_T50", "E_above_ground"):
            self.assertTrue(math.isclose(float(fields[key]), expected[key], rel_tol=1e-9,
                                         abs_tol=1e-12), (key, fields[key], expected[key]))
        if fields["dip_T"]:
            self.check_dip(fields, expected["times"], expected["values"])

    def check_dip(self, fields, times, values):
        """The dip named is one: its row holds its value, P_e was at least DIP_DEPTH higher
        before it, and from it P_e rises by DIP_DEPTH before it goes any lower."""
        i = times.index(fields["dip_T"])
        self.assertEqual(values[i], float(fields["dip_Pe"]))
        self.assertGreaterEqual(max(values[:i]), values[i] + DIP_DEPTH - 1e-12)
        k = i
        while values[k] < values[i] + DIP_DEPTH - 1e-12:
            self.assertGreaterEqual(values[k], values[i])
            k += 1
        self.assertTrue(all(values[j] > values[i] for j in range(i - 1, -1, -1)
                            if all(values[m] < values[i] + DIP_DEPTH for m in range(j, i))))

    def test_real_runs_and_plots_of_two_swept_keys(self):
        write(self.cfg, sweep_file(L="4", n="1 2 3", Jz1="-0.7", hx1="0.3 1.2"))
        result = self.sweep("-j", "3")
        self.assertEqual(result.returncode, 0, result.stderr)
        table = summary_table(self.out)
        self.assertEqual(table[0], self.HEADER)
        self.assertEqual([r[0] for r in table[1:]], case_dirs(self.out))
        for row in table[1:]:
            self.check_row(row, os.path.join(self.out, row[0]))
        self.assertTrue(any(dict(zip(self.HEADER, r))["dip_T"] for r in table[1:]))
        # The curves in one panel per value of hx1, coloured by n (two panels side by side);
        # a heat map per quantity over n and hx1.
        self.assertEqual(png_size(os.path.join(self.out, "pe_vs_T_all.png")), (1320, 520))
        self.assertEqual(png_size(os.path.join(self.out, "summary.png")), (1300, 1250))
        # A third swept key: the curves in a panel per pair, no map.
        write(self.cfg, sweep_file(L="4", n="1 2", Jz1="-0.7 0.5", hx1="0.3 1.2"))
        out = os.path.join(self.scratch, "three")
        self.assertEqual(self.sweep("-j", "3", out=out).returncode, 0)
        self.assertEqual(png_size(os.path.join(out, "pe_vs_T_all.png")), (1320, 920))
        self.assertFalse(os.path.exists(os.path.join(out, "summary.png")))

    def test_known_tables(self):
        # A stand-in for quench whose tables have their minimum twice (at T = 30 and 70, the
        # first counts) and P_e = 0.5 before T = 50 but 0.2 from there: a mean taken one row
        # early, or over all rows, is off. The first dip is at T = 3 (0.3 for two rows, the
        # first counts) after a wiggle at T = 1 too shallow to count; at hx1 = 3 P_e only falls,
        # and there is no dip.
        fake = os.path.join(self.scratch, "fake-quench")
        write(fake, """#!/usr/bin/env python3
import re
hx1 = float(re.search(r"hx1 = (\\S+)", open("params.cfg").read()).group(1))
print("Basis has 16 states.\\nLow-lying states of T=0-Hamiltonian: ")
print(f"{-1 - hx1:g} -0.5 0 0.5 ")
print(f"Low-lying states of quenched Hamiltonian: \\n{-2 * hx1:g} -1 0 1 ")
print(f"Energy of initial state in quenched Hamiltonian: \\n{hx1 / 4:g}")
with open("pe_vs_T.dat", "w") as f:
    for k in range(10000):
        p = 0.5 if k < 5000 else 0.2
        if 100 <= k <= 102:
            p = 0.4995
        if k in (300, 301):
            p = 0.3
        if 302 <= k < 320:
            p = 0.45
        if k in (3000, 7000):
            p = 0.01 * hx1
        if hx1 == 3:
            p = 0.5 - 0.00004 * k
        f.write(f"{round(k * 0.01, 2):g} {p:g}\\n")
""", 0o755)
        write(self.cfg, sweep_file(hx1="1:3:1"))
        result = self.sweep("-j", "3", quench=fake)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = summary_table(self.out)[1:]
        self.assertEqual(len(rows), 3)
        for row, hx1 in zip(rows, (1, 2, 3)):
            fields = dict(zip(self.HEADER, row))
            self.assertEqual((fields["ground0"], fields["ground1"], fields["energy"]),
                             (f"{-1 - hx1:g}", f"{-2 * hx1:g}", f"{hx1 / 4:g}"))
            self.assertEqual(fields["E_above_ground"], f"{hx1 / 4 + 2 * hx1:g}")
            if hx1 < 3:
                self.assertEqual((fields["min_Pe"], fields["T_min"]), (f"{0.01 * hx1:g}", "30"))
                self.assertEqual((fields["dip_T"], fields["dip_Pe"]), ("3", "0.3"))
                mean = (4999 * 0.2 + 0.01 * hx1) / 5000
                self.assertTrue(math.isclose(float(fields["mean_Pe_T50"]), mean, rel_tol=1e-9))
                spread = math.sqrt((4999 * (0.2 - mean) ** 2 + (0.01 * hx1 - mean) ** 2) / 5000)
                self.assertTrue(math.isclose(float(fields["std_Pe_T50"]), spread,
                                             rel_tol=1e-9))
            else:
                self.assertEqual((fields["dip_T"], fields["dip_Pe"]), ("", ""))
                self.assertEqual(fields["T_min"], "99.99")
            self.check_row(row, os.path.join(self.out, row[0]))
        # One swept key: a colour bar of hx1 over one panel, and the quantities against hx1.
        self.assertEqual(png_size(os.path.join(self.out, "summary.png")), (1000, 1100))
        self.assertEqual(png_size(os.path.join(self.out, "pe_vs_T_all.png")), (1400, 800))

    def test_summary_of_an_unfinished_sweep(self):
        write(self.cfg, sweep_file(hx1="0.5 1"))
        self.assertEqual(self.sweep("--prepare").returncode, 0)
        result = self.sweep("--summary")
        self.assertEqual(result.returncode, 1)
        self.assertEqual([r[-1] for r in summary_table(self.out)[1:]], ["not-run", "not-run"])
        self.assertEqual([r[9:19] for r in summary_table(self.out)[1:]], [[""] * 10] * 2)
        self.assertEqual([r[19] for r in summary_table(self.out)[1:]], ["0", "0"])


def is_png(path):
    with open(path, "rb") as f:
        return f.read(8) == b"\x89PNG\r\n\x1a\n"


class SlurmScript(SweepTest):
    """The array job script written with --slurm (the real Slurm is tests/sweep/slurm_test)."""

    def test_script_holds_the_incomplete_cases_and_the_options(self):
        write(self.cfg, sweep_file(hx1="0.1:0.6:0.1"))
        self.assertEqual(self.sweep("-j", "3").returncode, 0)
        names = case_dirs(self.out)
        for i in (1, 2, 4):
            os.remove(os.path.join(self.out, names[i], "status"))
        result = self.sweep("--slurm", "--partition", "short", "--time", "0:10:00",
                            "--mem", "100M", "--throttle", "8")
        self.assertEqual(result.returncode, 0, result.stderr)
        script = read(os.path.join(self.out, "sweep.sbatch"))
        for line in ("#SBATCH --array=1-3%8", "#SBATCH --partition=short",
                     "#SBATCH --time=0:10:00", "#SBATCH --mem=100M"):
            self.assertIn(line + "\n", script)
        # A task run by hand, as Slurm would run it, does the second incomplete case.
        env = dict(os.environ, SLURM_ARRAY_TASK_ID="2")
        subprocess.run(["bash", os.path.join(self.out, "sweep.sbatch")], env=env, check=True,
                       capture_output=True)
        self.assertEqual(read(os.path.join(self.out, names[2], "status")), "0\n")
        self.assertFalse(os.path.exists(os.path.join(self.out, names[1], "status")))
        for index in ("0", "4", "x"):
            with self.subTest(SLURM_ARRAY_TASK_ID=index):
                task = subprocess.run(["bash", os.path.join(self.out, "sweep.sbatch")],
                                      env=dict(os.environ, SLURM_ARRAY_TASK_ID=index),
                                      capture_output=True, text=True)
                self.assertEqual(task.returncode, 3)
                self.assertIn("is not one of 1 to 3", task.stderr)

    def large_sweep(self, complete):
        """A sweep of 1500 cases, those numbered in `complete` given a finished run's files."""
        write(self.cfg, sweep_file(hx1="1:1500:1"))
        self.assertEqual(self.sweep("--prepare").returncode, 0)
        names = case_dirs(self.out)
        self.assertEqual(len(names), 1500)
        table = "".join(f"{k * 0.01:g} 0.25\n" for k in range(10000))
        for number in complete:
            write(os.path.join(self.out, names[number - 1], "pe_vs_T.dat"), table)
            write(os.path.join(self.out, names[number - 1], "status"), "0\n")
        return names

    def test_a_large_sweep_is_split_into_arrays_within_max_array_size(self):
        complete = {1, 2, 3, 700, 1001, 1002, 1499}
        names = self.large_sweep(complete)
        # Left over from an earlier, larger submission: must not be taken for a part of this one.
        write(os.path.join(self.out, "sweep-3.sbatch"), "stale\n")
        result = self.sweep("--slurm", "--throttle", "16")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("1493 array tasks in 2 array jobs", result.stdout)
        scripts = sorted(f for f in os.listdir(self.out) if f.endswith(".sbatch"))
        self.assertEqual(scripts, ["sweep-1.sbatch", "sweep-2.sbatch"])
        # Every task that Slurm would start, run as Slurm runs it, with run-case noting its case.
        log = os.path.join(self.scratch, "ran")
        write(os.path.join(self.out, "run-case"),
              f"#!/usr/bin/env bash\necho \"${{1##*/}}\" >>'{log}'\n", 0o755)
        tasks = []
        for script in scripts:
            path = os.path.join(self.out, script)
            arrays = [l for l in read(path).splitlines() if l.startswith("#SBATCH --array=")]
            self.assertEqual(len(arrays), 1, script)
            indices, throttle = arrays[0][len("#SBATCH --array="):].split("%")
            self.assertEqual(throttle, "16")
            first, _, last = indices.partition("-")
            first, last = int(first), int(last or first)
            self.assertTrue(1 <= first <= last <= 1000, arrays[0])
            tasks += [(path, index) for index in range(first, last + 1)]

        # The stand-in squeue: a task asks it for its time left, and a Slurm installed here
        # without its daemons would make each such call wait for a controller.
        tools = fake_slurm(self.scratch)

        def run_task(task):
            subprocess.run(["bash", task[0]], check=True, capture_output=True,
                           env=dict(tools.env, SLURM_ARRAY_TASK_ID=str(task[1])))

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            list(pool.map(run_task, tasks))
        ran = read(log).splitlines()
        expected = [names[k - 1] for k in range(1, 1501) if k not in complete]
        self.assertEqual(sorted(ran), expected)
        self.assertEqual(len(set(ran)), len(ran))

    def test_parts_are_submitted_one_after_the_other(self):
        self.large_sweep(complete={5})
        tools = fake_slurm(self.scratch)
        result = self.sweep("--submit", env=tools.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        one, two = (os.path.join(self.out, f"sweep-{i}.sbatch") for i in (1, 2))
        summary = os.path.join(self.out, "slurm", "summary.sbatch")
        self.assertEqual(tools.sbatch_calls(), [["--parsable", one],
                                                ["--parsable", "--dependency=afterany:101", two],
                                                ["--parsable", "--dependency=afterany:101:102",
                                                 summary]])
        self.assertEqual(read(os.path.join(self.out, "slurm", "job_id")), "101\n102\n103\n")
        self.assertIn("submitted 2 jobs 101 102 and the summary job 103", result.stdout)
        # Each submitted script is kept under its job's number, and the history of them all.
        for job, script in (("101", one), ("102", two), ("103", summary)):
            self.assertEqual(read(os.path.join(self.out, "slurm", "submitted", job + ".sbatch")),
                             read(script))
        history = [l.split("\t")[1:3] for l in
                   read(os.path.join(self.out, "slurm", "jobs.tsv")).splitlines()]
        self.assertEqual(history, [["101", "array"], ["102", "array"], ["103", "summary"]])
        # While the second part is queued, a new submission is refused.
        queued = fake_slurm(self.scratch, live=["102"])
        result = self.sweep("--submit", env=queued.env)
        self.assertEqual(result.returncode, 3)
        self.assertIn("job 102 of this sweep is still queued", result.stderr)
        self.assertEqual(queued.sbatch_calls(), [])

    def test_threads_cases_per_task_and_sbatch_options(self):
        write(self.cfg, sweep_file(hx1="0.1:0.7:0.1"))
        out = os.path.join(self.scratch, "field-scan")
        result = self.sweep("--slurm", "--threads", "3", "--cases-per-task", "3", "--account",
                            "phys123", "--qos", "long", "--sbatch=--exclusive",
                            "--sbatch=--constraint=ib", out=out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("7 cases in 3 array tasks of 3 cases, 3 threads per case", result.stdout)
        script = read(os.path.join(out, "sweep.sbatch"))
        for line in ("#SBATCH --array=1-3%64", "#SBATCH --cpus-per-task=3",
                     "#SBATCH --job-name=field-scan", "#SBATCH --account=phys123",
                     "#SBATCH --qos=long", "#SBATCH --exclusive", "#SBATCH --constraint=ib"):
            self.assertIn(line + "\n", script)
        summary = read(os.path.join(out, "slurm", "summary.sbatch"))
        for line in ("#SBATCH --job-name=field-scan-summary", "#SBATCH --account=phys123",
                     "#SBATCH --cpus-per-task=1"):
            self.assertIn(line + "\n", summary)
        # Every task as Slurm runs it, run-case noting its arguments: each case once, with its
        # threads, three to a task.
        log = os.path.join(self.scratch, "ran")
        write(os.path.join(out, "run-case"),
              f"#!/usr/bin/env bash\necho \"$SLURM_ARRAY_TASK_ID ${{1##*/}} $2\" >>'{log}'\n",
              0o755)
        for task in (1, 2, 3):
            subprocess.run(["bash", os.path.join(out, "sweep.sbatch")], check=True,
                           capture_output=True,
                           env=dict(os.environ, SLURM_ARRAY_TASK_ID=str(task),
                                    SLURM_ARRAY_JOB_ID="77"))
        names = case_dirs(out)
        self.assertEqual(read(log).splitlines(),
                         [f"{1 + i // 3} {name} 3" for i, name in enumerate(names)])
        # Each case's log under its name, the task's log.
        for i, name in enumerate(names):
            self.assertEqual(os.readlink(os.path.join(out, "slurm", "cases", name + ".out")),
                             f"../77_{1 + i // 3}.out")

    def test_the_summary_job_writes_the_summary(self):
        write(self.cfg, sweep_file(hx1="0.1 0.2"))
        self.assertEqual(self.sweep("-j", "2").returncode, 0)
        os.remove(os.path.join(self.out, "summary.tsv"))
        os.remove(os.path.join(self.out, case_dirs(self.out)[0], "status"))
        self.assertEqual(self.sweep("--slurm").returncode, 0)
        # The job's command, run as Slurm would (on a node without the sweep file's original).
        os.rename(self.cfg, self.cfg + ".away")
        job = subprocess.run(["bash", os.path.join(self.out, "slurm", "summary.sbatch")],
                             capture_output=True, text=True)
        self.assertEqual(job.returncode, 1, job.stderr)
        self.assertEqual([r[-1] for r in summary_table(self.out)[1:]], ["incomplete", "ok"])

    def test_ctrl_c_while_waiting(self):
        write(self.cfg, sweep_file(hx1="0.1 0.2"))
        tools = fake_slurm(self.scratch, live=["101", "102"])
        child = subprocess.Popen([sys.executable, SWEEP, "--quench", QUENCH, "--submit",
                                  "--wait", self.cfg, self.out], env=tools.env, text=True,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL)
        said = []
        for line in child.stdout:
            said.append(line)
            if line.startswith("sweep: waiting"):
                break
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
        self.assertEqual(child.returncode, 130, "".join(said) + out + err)
        self.assertEqual(said[-1], "sweep: waiting for job 101 102 (Ctrl-C stops the waiting "
                         "only)\n")
        lines = [l for l in err.splitlines() if l]
        self.assertEqual(len(lines), 1, err)
        self.assertIn("stopped waiting; job 101 102 goes on (scancel 101 102 stops it), the "
                      "last of them writes the summary; later: ", lines[0])
        self.assertIn(f"--summary {self.cfg} {self.out}", lines[0])

    def test_nothing_to_submit_when_complete(self):
        write(self.cfg, sweep_file(hx1="0.1 0.2"))
        self.assertEqual(self.sweep("-j", "2").returncode, 0)
        result = self.sweep("--slurm")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("nothing to run", result.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.out, "sweep.sbatch")))


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read_json(path):
    with open(path) as f:
        return json.load(f)


def wait_for_file(path, what, seconds=60):
    """The gate of a test: a file that the process under test writes when it has got there."""
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: {path} did not appear")
        time.sleep(0.02)


class Records(SweepTest):
    """The sweep's binary kept and recorded, the record of each case, an OUTDIR of before."""

    def test_the_sweep_keeps_its_binary(self):
        write(self.cfg, sweep_file(hx1="0.3 0.6"))
        wrapper = os.path.join(self.scratch, "wrapped-quench")
        write(wrapper, f"#!/usr/bin/env bash\nexec '{QUENCH}' \"$@\"\n", 0o755)
        self.assertEqual(self.sweep("-j", "2", "--no-plots", quench=wrapper).returncode, 0)
        run_case = read(os.path.join(self.out, "run-case"))
        record = read_json(os.path.join(self.out, "sweep.json"))
        self.assertEqual(record["binary"]["path"], wrapper)
        self.assertEqual(record["binary"]["sha256"], sha256(wrapper))
        self.assertEqual(record["sweep_file"]["text"], read(self.cfg))
        self.assertEqual(read(os.path.join(self.out, "sweep.cfg")), read(self.cfg))
        # A summary with another binary named, or a listing with none, changes nothing.
        self.assertEqual(self.sweep("--summary", "--no-plots", quench=QUENCH).returncode, 0)
        self.assertEqual(read(os.path.join(self.out, "run-case")), run_case)
        listing = subprocess.run([sys.executable, SWEEP, "--prepare", self.cfg, self.out],
                                 capture_output=True, text=True)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertEqual(read(os.path.join(self.out, "run-case")), run_case)
        # Another binary, or the same file changed, is refused until asked for.
        os.remove(os.path.join(self.out, case_dirs(self.out)[0], "status"))
        refused = self.sweep("-j", "2", "--no-plots", quench=QUENCH)
        self.assertEqual(refused.returncode, 3)
        self.assertEqual(refused.stderr, f"Error: this sweep runs {wrapper}; --quench names "
                         f"another binary ({QUENCH}): add --new-binary to run its remaining "
                         f"cases with it\n")
        write(wrapper, f"#!/usr/bin/env bash\n# rebuilt\nexec '{QUENCH}' \"$@\"\n", 0o755)
        refused = self.sweep("-j", "2", "--no-plots", quench=wrapper)
        self.assertEqual(refused.returncode, 3)
        self.assertIn("has changed since the sweep began", refused.stderr)
        self.assertEqual(read(os.path.join(self.out, "run-case")), run_case)
        log = os.path.join(self.scratch, "log")
        result = self.sweep("-j", "2", "--no-plots", "--new-binary",
                            quench=logging_quench(self.scratch, log))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(logged_cases(log), case_dirs(self.out)[:1])
        record = read_json(os.path.join(self.out, "sweep.json"))
        self.assertEqual(record["binary"]["path"], os.path.join(self.scratch, "logging-quench"))
        self.assertEqual([b["path"] for b in record["earlier_binaries"]], [wrapper])
        # Without --quench the sweep goes on with its own binary, not the default one.
        os.remove(os.path.join(self.out, case_dirs(self.out)[1], "status"))
        result = subprocess.run([sys.executable, SWEEP, "-j", "2", "--no-plots", self.cfg,
                                 self.out], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(logged_cases(log), case_dirs(self.out))

    def test_an_output_directory_of_an_earlier_version(self):
        # Its run-case named the binary in a line of its own; it had no records.
        write(self.cfg, sweep_file(hx1="0.3 0.6"))
        self.assertEqual(self.sweep("-j", "2", "--no-plots").returncode, 0)
        for name in case_dirs(self.out):
            os.remove(os.path.join(self.out, name, "run.json"))
        for name in ("sweep.json", "sweep.cfg"):
            os.remove(os.path.join(self.out, name))
        write(os.path.join(self.out, "run-case"), "#!/usr/bin/env bash\nset -u\ndir=$1\n"
              f"cd -- \"$dir\" || exit 3\nrm -f -- status\n'{QUENCH}' >stdout 2>stderr\n"
              "code=$?\necho \"$code\" >status\nexit \"$code\"\n", 0o755)
        env = dict(os.environ, PATH=os.path.dirname(shutil.which("parallel")))
        result = subprocess.run([sys.executable, SWEEP, "--no-plots", self.cfg, self.out],
                                capture_output=True, text=True, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("nothing to run", result.stdout)
        self.assertEqual(read_json(os.path.join(self.out, "sweep.json"))["binary"]["path"],
                         QUENCH)
        refused = self.sweep("--no-plots", "-j", "2",
                             quench=logging_quench(self.scratch, "log"))
        self.assertEqual(refused.returncode, 3)
        self.assertIn("--new-binary", refused.stderr)

    def test_records_of_a_run_and_the_threads_it_was_given(self):
        write(self.cfg, sweep_file(hx1="0.3 0.6 0.9"))
        threads = os.path.join(self.scratch, "threads-quench")
        write(threads, f"#!/usr/bin/env bash\necho \"$OMP_NUM_THREADS\" >threads\n"
                       f"exec '{QUENCH}'\n", 0o755)
        result = self.sweep("--threads", "2", "--no-plots", quench=threads)
        self.assertEqual(result.returncode, 0, result.stderr)
        cores = len(os.sched_getaffinity(0))
        self.assertIn(f"running 3 of 3 cases, {max(1, cores // 2)} at once, 2 threads each",
                      result.stdout)
        for name in case_dirs(self.out):
            directory = os.path.join(self.out, name)
            self.assertEqual(read(os.path.join(directory, "threads")), "2\n")
            record = read_json(os.path.join(directory, "run.json"))
            self.assertEqual({k: record[k] for k in ("case", "mode", "host", "threads",
                                                     "status", "rows", "slurm_job")},
                             {"case": name, "mode": "whole", "host": socket.gethostname(),
                              "threads": 2, "status": "ok", "rows": 10000, "slurm_job": ""})
            self.assertLessEqual(record["start"], record["end"])
            self.assertEqual(record["seconds"] >= 0, True)
        runs = read_json(os.path.join(self.out, "sweep.json"))["runs"]
        self.assertEqual([(r["action"], r["cases"], r["threads"]) for r in runs],
                         [("local", 3, 2)])
        # The joblog keeps every run's lines: a second run adds to it.
        os.remove(os.path.join(self.out, case_dirs(self.out)[0], "status"))
        before = read(os.path.join(self.out, "joblog")).count("\n")
        self.assertEqual(self.sweep("--no-plots", quench=threads).returncode, 0)
        self.assertGreater(read(os.path.join(self.out, "joblog")).count("\n"), before)

    def test_run_case_leaves_a_complete_case_alone(self):
        write(self.cfg, sweep_file(hx1="0.3"))
        self.assertEqual(self.sweep("--no-plots").returncode, 0)
        directory = os.path.join(self.out, "1")
        before = [os.stat(os.path.join(directory, f)).st_mtime_ns
                  for f in ("status", "pe_vs_T.dat", "run.json")]
        again = subprocess.run([os.path.join(self.out, "run-case"), directory],
                               capture_output=True, text=True)
        self.assertEqual((again.returncode, again.stdout, again.stderr), (0, "1 0\n", ""))
        self.assertEqual([os.stat(os.path.join(directory, f)).st_mtime_ns
                          for f in ("status", "pe_vs_T.dat", "run.json")], before)

    def test_a_run_stopped_at_the_time_limit_or_cancelled(self):
        # A run that has written 1234 rows is stopped by SIGTERM, as Slurm stops a task; with
        # the job's end reached that is a timeout, else a cancellation.
        write(self.cfg, sweep_file(hx1="0.3 0.6"))
        stalling = os.path.join(self.scratch, "stalling-quench")
        write(stalling, f"""#!/usr/bin/env bash
'{QUENCH}' >/dev/null && head -n 1234 pe_vs_T.dat >part && mv part pe_vs_T.dat
touch stalled
exec sleep 600
""", 0o755)
        self.assertEqual(self.sweep("--prepare", quench=stalling).returncode, 0)
        names = case_dirs(self.out)
        for name, end in ((names[0], str(int(time.time()))), (names[1], None)):
            directory = os.path.join(self.out, name)
            env = dict(os.environ)
            env.pop("SWEEP_JOB_END", None)
            if end:
                env["SWEEP_JOB_END"] = end
            run = subprocess.Popen([os.path.join(self.out, "run-case"), directory], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            wait_for_file(os.path.join(directory, "stalled"), name)
            run.send_signal(signal.SIGTERM)
            _, err = run.communicate(timeout=60)
            self.assertEqual(run.returncode, 128 + signal.SIGTERM)
            record = read_json(os.path.join(directory, "run.json"))
            self.assertEqual((record["status"], record["rows"]),
                             ("timeout" if end else "killed:SIGTERM", 1234))
            self.assertFalse(os.path.exists(os.path.join(directory, "status")))
        result = self.sweep("--summary", "--no-plots")
        self.assertEqual(result.returncode, 1)
        self.assertEqual([(r[0], r[-3], r[-1]) for r in summary_table(self.out)[1:]],
                         [(names[0], "1234", "timeout"), (names[1], "1234", "incomplete")])
        self.assertEqual([l for l in result.stderr.splitlines()],
                         [f"Error: case {names[0]}: timeout (1234 rows of 10000)",
                          f"Error: case {names[1]}: incomplete (1234 rows of 10000)"])

    def test_many_cases_not_complete_are_counted(self):
        write(self.cfg, sweep_file(L="2", hx1="1:30:1"))
        self.assertEqual(self.sweep("--prepare").returncode, 0)
        result = self.sweep("--summary", "--no-plots")
        self.assertEqual(result.returncode, 1)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 11, result.stderr)
        self.assertEqual(lines[:10], [f"Error: case {n}: not-run" for n in case_dirs(self.out)[:10]])
        self.assertEqual(lines[10], "Error: and 20 more cases not complete; in all 30 not-run "
                         "(summary.tsv lists every case)")


class Extend(SweepTest):
    """--extend: a grown sweep file in the same OUTDIR runs its new cases only."""

    def test_new_cases_run_and_the_others_keep_their_files(self):
        log = os.path.join(self.scratch, "log")
        quench = logging_quench(self.scratch, log)
        write(self.cfg, sweep_file(hx1="0.2 0.6"))
        self.assertEqual(self.sweep("-j", "2", "--no-plots", quench=quench).returncode, 0)
        kept = {name.split("_", 1)[1]: os.stat(os.path.join(self.out, name, "status")).st_ino
                for name in case_dirs(self.out)}
        os.remove(log)
        write(self.cfg, sweep_file(hx1="0.2 0.4 0.6 0.8"))
        refused = self.sweep("-j", "2", "--no-plots", quench=quench)
        self.assertEqual(refused.returncode, 3)
        self.assertIn("give --extend", refused.stderr)
        result = self.sweep("-j", "2", "--no-plots", "--extend", quench=quench)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("2 new cases; the 2 already here keep their files (1 renamed)",
                      result.stdout)
        names = case_dirs(self.out)
        self.assertEqual(names, ["1_hx1=0.2", "2_hx1=0.4", "3_hx1=0.6", "4_hx1=0.8"])
        self.assertEqual(logged_cases(log), ["2_hx1=0.4", "4_hx1=0.8"])
        for name in ("1_hx1=0.2", "3_hx1=0.6"):
            self.assertEqual(os.stat(os.path.join(self.out, name, "status")).st_ino,
                             kept[name.split("_", 1)[1]])
        for name in names:
            table, _ = run_by_hand(os.path.join(self.out, name, "params.cfg"), self.scratch)
            with open(os.path.join(self.out, name, "pe_vs_T.dat"), "rb") as f:
                self.assertEqual(f.read(), table, name)
        # A file that drops a case of the sweep does not extend it.
        write(self.cfg, sweep_file(hx1="0.2 0.4 0.6"))
        refused = self.sweep("--extend", "--no-plots", quench=quench)
        self.assertEqual(refused.returncode, 3)
        self.assertIn("has no case 4_hx1=0.8", refused.stderr)
        self.assertEqual(case_dirs(self.out), names)

    def test_renames_cut_short_are_finished(self):
        write(self.cfg, sweep_file(hx1="0.2 0.6"))
        self.assertEqual(self.sweep("--prepare").returncode, 0)
        # As a run killed after the first stage of --extend's renames would leave it.
        os.rename(os.path.join(self.out, "2_hx1=0.6"), os.path.join(self.out, ".extend-3_hx1=0.6"))
        write(os.path.join(self.out, ".extend"), "#2\n2_hx1=0.6\t.extend-3_hx1=0.6\t3_hx1=0.6\n")
        write(self.cfg, sweep_file(hx1="0.2 0.4 0.6"))
        result = self.sweep("--extend", "--prepare")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(case_dirs(self.out), ["1_hx1=0.2", "2_hx1=0.4", "3_hx1=0.6"])
        self.assertEqual(read_params(os.path.join(self.out, "3_hx1=0.6", "params.cfg"))["hx1"],
                         "0.6")
        self.assertFalse(os.path.exists(os.path.join(self.out, ".extend")))


SPLIT = os.path.join(os.path.dirname(QUENCH), "quench-split")


@unittest.skipUnless(os.access(SPLIT, os.X_OK), f"no quench-split beside {QUENCH}")
class Split(SweepTest):
    """--split K: each case as K parts by time and a merge, through quench-split."""

    def test_split_cases_equal_whole_runs_and_a_lost_part_is_run_alone(self):
        write(self.cfg, sweep_file(L="4 6", n="2", hx1="0.5 1"))
        result = self.sweep("--split", "3", "-j", "3", "--no-plots")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("sweep: 12/12 parts run", result.stderr)
        self.assertIn("sweep: 4/4 merged", result.stderr)
        names = case_dirs(self.out)
        for name in names:
            directory = os.path.join(self.out, name)
            self.assert_same_as_by_hand(directory, name)
            self.assertEqual([read_json(os.path.join(directory, f"run.part-{k}-of-3.json"))
                              ["status"] for k in (1, 2, 3)], ["ok"] * 3)
        # Part 2 of one case lost (as on a node that went down before the merge): only it is
        # computed again, then merged; the other parts and cases are left as they are.
        victim = os.path.join(self.out, names[1])
        for f in ("pe_vs_T.part-2-of-3", "status.part-2-of-3", "pe_vs_T.dat", "status"):
            os.remove(os.path.join(victim, f))
        kept = {f: os.stat(os.path.join(victim, f)).st_mtime_ns
                for f in ("pe_vs_T.part-1-of-3", "pe_vs_T.part-3-of-3", "stdout.part-1-of-3")}
        others = [os.stat(os.path.join(self.out, n, "status")).st_mtime_ns
                  for n in names if n != names[1]]
        self.assertEqual(self.sweep("--summary", "--no-plots").returncode, 1)
        self.assertEqual(summary_table(self.out)[2][-1], "incomplete")
        result = self.sweep("--split", "3", "-j", "3", "--no-plots")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("running 1 of 4 cases", result.stdout)
        self.assertEqual({f: os.stat(os.path.join(victim, f)).st_mtime_ns for f in kept}, kept)
        self.assertEqual([os.stat(os.path.join(self.out, n, "status")).st_mtime_ns
                          for n in names if n != names[1]], others)
        table, stdout = run_by_hand(os.path.join(victim, "params.cfg"), self.scratch)
        with open(os.path.join(victim, "pe_vs_T.dat"), "rb") as f:
            self.assertEqual(f.read(), table)
        with open(os.path.join(victim, "stdout"), "rb") as f:
            self.assertEqual(f.read(), stdout)

    def test_split_needs_quench_split_beside_the_binary(self):
        lonely = os.path.join(self.scratch, "bin", "quench")
        os.makedirs(os.path.dirname(lonely))
        shutil.copy(QUENCH, lonely)
        write(self.cfg, sweep_file())
        result = self.sweep("--split", "2", "--no-plots", quench=lonely)
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stderr, "Error: --split needs quench-split beside the sweep's "
                         f"binary, and there is no {os.path.join(self.scratch, 'bin', 'quench-split')}"
                         " (build it with the wide build)\n")

    def test_on_slurm_a_parts_array_and_a_merge_job_per_case(self):
        write(self.cfg, sweep_file(hx1="0.5 1"))
        tools = fake_slurm(self.scratch)
        result = self.sweep("--submit", "--split", "4", "--threads", "2", env=tools.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        directory = os.path.join(self.out, "slurm", "split")
        names = case_dirs(self.out)
        calls = tools.sbatch_calls()
        self.assertEqual(calls, [
            ["--parsable", os.path.join(directory, f"{names[0]}.parts.sbatch")],
            ["--parsable", "--dependency=afterok:101",
             os.path.join(directory, f"{names[0]}.merge.sbatch")],
            ["--parsable", os.path.join(directory, f"{names[1]}.parts.sbatch")],
            ["--parsable", "--dependency=afterok:103",
             os.path.join(directory, f"{names[1]}.merge.sbatch")],
            ["--parsable", "--dependency=afterany:101:102:103:104",
             os.path.join(self.out, "slurm", "summary.sbatch")]])
        parts = read(os.path.join(directory, f"{names[0]}.parts.sbatch"))
        for line in ("#SBATCH --array=1-4%64", "#SBATCH --cpus-per-task=2"):
            self.assertIn(line + "\n", parts)
        self.assertIn("#SBATCH --cpus-per-task=1\n",
                      read(os.path.join(directory, f"{names[0]}.merge.sbatch")))
        # The parts and the merge as Slurm would run them make the table of one run.
        for task in (1, 2, 3, 4):
            subprocess.run(["bash", os.path.join(directory, f"{names[0]}.parts.sbatch")],
                           env=dict(os.environ, SLURM_ARRAY_TASK_ID=str(task)), check=True,
                           capture_output=True)
        subprocess.run(["bash", os.path.join(directory, f"{names[0]}.merge.sbatch")],
                       env=dict(os.environ, SLURM_ARRAY_TASK_ID="1"), check=True,
                       capture_output=True)
        case = os.path.join(self.out, names[0])
        table, _ = run_by_hand(os.path.join(case, "params.cfg"), self.scratch)
        with open(os.path.join(case, "pe_vs_T.dat"), "rb") as f:
            self.assertEqual(f.read(), table)
        self.assertEqual(read_json(os.path.join(case, "run.part-3-of-4.json"))["threads"], 2)


DEBIAN_PYTHON = "/usr/bin/python3"
MODULE = os.path.join(os.path.dirname(QUENCH), "python")


def module_usable():
    if not (os.access(DEBIAN_PYTHON, os.X_OK) and os.path.isdir(os.path.join(MODULE, "quench"))):
        return False
    found = subprocess.run([DEBIAN_PYTHON, "-c", "import quench, h5py"], capture_output=True,
                           env=dict(os.environ, PYTHONPATH=MODULE))
    return found.returncode == 0


@unittest.skipUnless(module_usable(), f"no Python module beside {QUENCH} for {DEBIAN_PYTHON}")
class PythonModule(SweepTest):
    """A sweep file with [Run] keys: the cases run through python3 -m quench run."""

    RUN = "\n[Run]\nquantities = pe entropy\n"

    def set_complete(self, directory, flag):
        subprocess.run([DEBIAN_PYTHON, "-c", "import h5py, sys; f = h5py.File(sys.argv[1], 'a');"
                        " f.attrs['complete'] = sys.argv[2] == '1'",
                        os.path.join(directory, "out.h5"), "1" if flag else "0"], check=True)

    def test_cases_run_through_the_module_and_complete_by_its_flag(self):
        write(self.cfg, sweep_file(L="6", n="2", hx1="0.3 0.9") + self.RUN)
        result = self.sweep("-j", "2", "--threads", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        names = case_dirs(self.out)
        for name in names:
            directory = os.path.join(self.out, name)
            self.assertTrue(os.path.exists(os.path.join(directory, "out.h5")))
            self.assertFalse(os.path.exists(os.path.join(directory, "pe_vs_T.dat")))
            self.assertIn("[Run]\nquantities = pe entropy\n",
                          read(os.path.join(directory, "params.cfg")))
            # P_e of the module's result, as quench prints it, is quench's own table.
            plain = os.path.join(self.scratch, "plain-" + name)
            os.makedirs(plain)
            write(os.path.join(plain, "params.cfg"),
                  read(os.path.join(directory, "params.cfg")).split("\n[Run]")[0] + "\n")
            table, _ = run_by_hand(os.path.join(plain, "params.cfg"), self.scratch)
            with open(os.path.join(directory, "pe_vs_T.from-h5"), "rb") as f:
                self.assertEqual(f.read(), table, name)
        self.assertEqual(read_json(os.path.join(self.out, "sweep.json"))["route"],
                         {"python": DEBIAN_PYTHON, "module_path": MODULE})
        # The summary's figures are those of the same sweep run by quench.
        write(self.cfg + ".plain", sweep_file(L="6", n="2", hx1="0.3 0.9"))
        plain_out = os.path.join(self.scratch, "plain")
        self.assertEqual(self.sweep("-j", "2", cfg=self.cfg + ".plain", out=plain_out)
                         .returncode, 0)
        self.assertEqual([r[:20] + r[-1:] for r in summary_table(self.out)],
                         [r[:20] + r[-1:] for r in summary_table(plain_out)])
        # A result whose complete flag is false is run again, and only it.
        self.set_complete(os.path.join(self.out, names[1]), False)
        before = os.stat(os.path.join(self.out, names[0], "out.h5")).st_mtime_ns
        result = self.sweep("--summary", "--no-plots")
        self.assertEqual(result.returncode, 1)
        self.assertEqual([r[-1] for r in summary_table(self.out)[1:]], ["ok", "incomplete"])
        result = self.sweep("-j", "2", "--no-plots")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("running 1 of 2 cases", result.stdout)
        self.assertEqual(os.stat(os.path.join(self.out, names[0], "out.h5")).st_mtime_ns, before)

    def test_refusals(self):
        for text, args, message in [
                (sweep_file() + "[Run]\nthreads = 4\n", (), "'Run.threads' is set by the sweep: "
                 "give --threads"),
                (sweep_file() + "[Run]\ntimez = lin 0 1 3\n", (), "unknown key 'Run.timez'"),
                (sweep_file() + self.RUN, ("--split", "2"), "--split is for runs of quench")]:
            with self.subTest(text=text, args=args):
                write(self.cfg, text)
                shutil.rmtree(self.out, ignore_errors=True)
                result = self.sweep("--no-plots", *args)
                self.assertEqual(result.returncode, 3)
                self.assertIn(message, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)


class FindingQuench(SweepTest):
    """Without --quench: build/quench beside the script, else quench on PATH."""

    def test_default_binary(self):
        write(self.cfg, sweep_file(L="2"))
        env = dict(os.environ, PATH=os.path.dirname(shutil.which("parallel")))
        for layout in (None, "build/quench", "scripts/quench"):
            with self.subTest(layout=layout):
                tree = tempfile.mkdtemp(dir=self.scratch)
                os.makedirs(os.path.join(tree, "scripts"))
                os.makedirs(os.path.join(tree, "build"))
                shutil.copy(SWEEP, os.path.join(tree, "scripts", "sweep"))
                if layout:
                    os.symlink(QUENCH, os.path.join(tree, layout))
                out = os.path.join(tree, "out")
                result = subprocess.run([sys.executable, os.path.join(tree, "scripts", "sweep"),
                                         "--no-plots", self.cfg, out],
                                        capture_output=True, text=True, env=env)
                if layout is None:
                    self.assertEqual(result.returncode, 3)
                    self.assertIn("quench not found", result.stderr)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(os.path.realpath(QUENCH), read(os.path.join(out, "run-case")))


if __name__ == "__main__":
    unittest.main()
