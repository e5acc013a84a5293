"""A run file: params.cfg as the command line reads it, plus a [Run] section of optional keys.

    [Sim]                      # the eight keys of params.cfg, read and refused as quench does
    L = 12
    n = 6
    ...
    [Run]                      # optional, every key optional
    times = geom 0.01 1000 400 # or: lin 0 100 1001, or a list 0 0.5 1 2
    blocks = all               # or a list: 2 4 6 (replaces n, which must still be valid)
    quantities = pe entropy    # any of pe entropy echo magnetisation, or all
    threads = 4
"""

import re

import numpy as np

from . import _quench
from ._run import QUANTITIES

SECTION = "Run"
_KEYS = ("times", "blocks", "quantities", "threads")
# quench refuses a params.cfg larger than this before it parses it.
_SIZE_LIMIT = 1 << 20
_SECTION_LINE = re.compile(r"^\s*\[(.*)\]\s*$")


class RunFileError(Exception):
    """A refusal of the run file, as the one line the command line would print after 'Error: '."""


def read_run_file(path):
    """The keyword arguments of quench.run for the file at `path`, or RunFileError."""
    try:
        with open(path, "rb") as f:
            data = f.read(_SIZE_LIMIT + 1)
    except OSError:
        raise RunFileError(None) from None  # quench's "Can't open param file."
    if len(data) > _SIZE_LIMIT:
        raise RunFileError(f"{path} is too large (more than 1 MiB)")
    text = data.decode("latin-1")  # byte for byte, so that quench's reader sees its own bytes
    sim_text, options = _split(text)
    try:
        L, n, before, after = _quench.read_config(sim_text.encode("latin-1"))
    except ValueError as e:
        raise RunFileError(str(e)) from None
    if not _quench.supported_size(L, n):
        raise RunFileError("L out of bounds.")
    request = {"L": L, "n": n, "before": before, "after": after}
    for key, value in options.items():
        request.update(_OPTION_READERS[key](value, L))
    return request


def _split(text):
    """The text with every line of the [Run] section blanked (so the command line's reader sees
    its own keys on their own line numbers), and the [Run] section's values by key."""
    kept, options = [], {}
    section = None
    for number, line in enumerate(text.split("\n"), start=1):
        header = _SECTION_LINE.match(line)
        if header:
            section = header.group(1).strip()
        if section != SECTION:
            kept.append(line)
            continue
        kept.append("")
        body = line.split("#", 1)[0].strip()
        if header or not body:
            continue
        key, equals, value = body.partition("=")
        key = key.strip()
        if not equals:
            raise RunFileError(f"the options configuration file contains an invalid line "
                               f"'{body}' (line {number})")
        if key not in _KEYS:
            raise RunFileError(f"unrecognised option '{SECTION}.{key}' (line {number}; "
                               f"the keys of [{SECTION}] are {', '.join(_KEYS)})")
        if key in options:
            raise RunFileError(f"option '{SECTION}.{key}' cannot be specified more than once")
        options[key] = value.strip()
    return "\n".join(kept), options


def _words(value):
    return value.replace(",", " ").split()


def _numbers(value, key, kind=float):
    try:
        return [kind(w) for w in _words(value)]
    except ValueError:
        raise RunFileError(f"the value of {SECTION}.{key} is invalid: '{value}'") from None


def _times(value, L):
    words = _words(value)
    if words and words[0] in ("geom", "lin"):
        ends_and_count = _numbers(" ".join(words[1:]), "times")
        if (len(ends_and_count) != 3 or not float(ends_and_count[2]).is_integer()
                or ends_and_count[2] < 1):
            raise RunFileError(f"the value of {SECTION}.times is invalid: '{value}' ({words[0]} "
                               "takes the first time, the last and how many)")
        first, last, count = ends_and_count[0], ends_and_count[1], int(ends_and_count[2])
        if words[0] == "geom" and not (first > 0 and last > 0):
            raise RunFileError(f"the value of {SECTION}.times is invalid: '{value}' (a geom "
                               "range needs positive ends)")
        space = np.geomspace if words[0] == "geom" else np.linspace
        return {"times": space(first, last, count)}
    times = _numbers(value, "times")
    if not times:
        raise RunFileError(f"the value of {SECTION}.times is empty")
    return {"times": np.array(times)}


def _blocks(value, L):
    if value.strip() == "all":
        return {"n": "all"}
    blocks = _numbers(value, "blocks", int)
    if not blocks:
        raise RunFileError(f"the value of {SECTION}.blocks is empty")
    return {"n": blocks}


def _quantities(value, L):
    names = _words(value)
    if names == ["all"]:
        return {"quantities": tuple(QUANTITIES)}
    for name in names:
        if name not in QUANTITIES:
            raise RunFileError(f"the value of {SECTION}.quantities is invalid: unknown quantity "
                               f"'{name}' (choose from {', '.join(QUANTITIES)}, or all)")
    if not names:
        raise RunFileError(f"the value of {SECTION}.quantities is empty")
    return {"quantities": tuple(names)}


def _threads(value, L):
    counts = _numbers(value, "threads", int)
    if len(counts) != 1 or counts[0] < 1:
        raise RunFileError(f"the value of {SECTION}.threads is invalid: '{value}' (a count of "
                           "one or more)")
    return {"threads": counts[0]}


_OPTION_READERS = {"times": _times, "blocks": _blocks, "quantities": _quantities,
                   "threads": _threads}
