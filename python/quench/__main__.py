"""python3 -m quench run FILE -o OUT.h5 | plot OUT.h5 -o FIGURE.png (docs/python.md)."""

import argparse
import sys
import time

# quench's status for a run it refused or that failed.
EXIT_FAILURE = 3
EXIT_STOPPED = 130


def _fail(message):
    print(f"Error: {message}", file=sys.stderr)
    return EXIT_FAILURE


def _run(args):
    from . import _config, run

    try:
        request = _config.read_run_file(args.file)
    except _config.RunFileError as e:
        if e.args[0] is None:
            print("Can't open param file.", file=sys.stderr)
            return EXIT_FAILURE
        return _fail(e.args[0])
    if args.threads is not None:
        request["threads"] = args.threads
    if args.progress:
        request["progress"] = _progress_lines()
    try:
        result = run(**request)
    except ValueError as e:
        return _fail(e)
    except KeyboardInterrupt as e:
        partial = getattr(e, "partial", None)
        if partial is None:
            raise
        partial.save(args.output + ".partial")
        print(f"Error: run stopped; the rows done are in {args.output}.partial (complete = false)",
              file=sys.stderr)
        return EXIT_STOPPED
    except (RuntimeError, MemoryError) as e:
        return _fail(e)
    try:
        result.save(args.output)
    except OSError as e:
        return _fail(f"cannot write {args.output}: {e.strerror or e}")
    return 0


def _progress_lines(interval=1.0):
    """A progress callback writing "rows DONE of TOTAL" to stderr: the first batch, then at most
    one line per interval of seconds, and the last."""
    last = [None]

    def progress(done, total):
        now = time.monotonic()
        if last[0] is None or now - last[0] >= interval or done == total:
            print(f"rows {done} of {total}", file=sys.stderr, flush=True)
            last[0] = now

    return progress


def _plot(args):
    from . import _plot as plot, load

    try:
        result = load(args.file)
    except (OSError, ValueError, KeyError) as e:
        return _fail(f"cannot read {args.file} as a result of quench: {e}")
    try:
        for path in plot.draw(result, args.output):
            print(path)
    except OSError as e:
        return _fail(f"cannot write the figures: {e.strerror or e}")
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m quench", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    run = commands.add_parser("run", help="run the quench a run file describes, into HDF5")
    run.add_argument("file", help="params.cfg form, with an optional [Run] section")
    run.add_argument("-o", "--output", required=True, help="the HDF5 file to write")
    run.add_argument("--threads", type=int, help="the engine's threads (over the file's)")
    run.add_argument("--progress", action="store_true",
                     help="write the rows done to stderr as the run goes")
    run.set_defaults(handler=_run)
    plot = commands.add_parser("plot", help="draw a result file's quantities")
    plot.add_argument("file", help="an HDF5 file written by run")
    plot.add_argument("-o", "--output", required=True,
                      help="the figure of P_e (PNG); other quantities go beside it, "
                           "named FIGURE-entropy.png, FIGURE-echo.png, FIGURE-magnetisation.png")
    plot.set_defaults(handler=_plot)
    args = parser.parse_args(argv)
    return args.handler(args)


if __name__ == "__main__":
    sys.exit(main())
