"""Whole-process ratios, measured the one way that holds up: the two commands
alone, in pairs (A B A B ...), after a warm-up, as the median of the per-pair
ratios. Commands run between them change the page cache and the processor's
caches and skew the figure, so every ratio gets a loop of its own.

    from pairs import time_pairs
    r = time_pairs(["korvanta-cli", "info", img], ["cat", img], pairs=21)
    print(r.ratio, r.median_a, r.median_b, r.spread, r.ratio_text())

Also the two facts every figure is printed with: the load average and the
peak resident memory of a process.
"""
import os
import statistics
import subprocess
import time
from dataclasses import dataclass, field


@dataclass
class PairTiming:
    ratio: float  # median of A/B over the pairs
    median_a: float  # seconds
    median_b: float
    a: list = field(default_factory=list)
    b: list = field(default_factory=list)

    @property
    def spread(self):
        """The lowest and the highest per-pair ratio."""
        ratios = [x / y for x, y in zip(self.a, self.b)]
        return min(ratios), max(ratios)

    def ratio_text(self):
        """The median with its spread: "1.06 (1.01-1.12)"."""
        low, high = self.spread
        return "%.3f (%.2f-%.2f)" % (self.ratio, low, high)


def time_pairs(
    a,
    b,
    pairs=21,
    warmup=3,
    before_a=None,
    before_b=None,
    env_a=None,
    env_b=None,
    ok_codes=(0,),
    out_a=None,
    out_b=None,
):
    """Times A then B, `pairs` times after `warmup` untimed pairs. Output goes
    to /dev/null, or to the file `out_a`/`out_b` names (grep, for one, stops at
    its first match when its output is /dev/null)."""

    def one(args, before, env, out_path):
        if before:
            before()
        out = open(out_path, "wb") if out_path else subprocess.DEVNULL
        start = time.perf_counter()
        proc = subprocess.run(args, stdout=out, stderr=subprocess.DEVNULL, env=env)
        elapsed = time.perf_counter() - start
        if out_path:
            out.close()
        if proc.returncode not in ok_codes:
            raise RuntimeError("%s exited %d" % (" ".join(map(str, args[:3])), proc.returncode))
        return elapsed

    for _ in range(warmup):
        one(a, before_a, env_a, out_a)
        one(b, before_b, env_b, out_b)
    ta, tb = [], []
    for _ in range(pairs):
        ta.append(one(a, before_a, env_a, out_a))
        tb.append(one(b, before_b, env_b, out_b))
    ratio = statistics.median(x / y for x, y in zip(ta, tb))
    return PairTiming(ratio, statistics.median(ta), statistics.median(tb), ta, tb)


def load_average():
    """The load average over 1, 5 and 15 minutes, as printed beside a figure."""
    return "%.2f %.2f %.2f" % os.getloadavg()


def peak_rss_kib(args):
    """The peak resident memory of one run of `args`, from /usr/bin/time -v."""
    proc = subprocess.run(
        ["/usr/bin/time", "-v"] + list(args),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    for line in proc.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.rsplit(":", 1)[1])
    raise RuntimeError("no peak memory from /usr/bin/time: " + proc.stderr[-300:])
