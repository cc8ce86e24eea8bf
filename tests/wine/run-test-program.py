#!/usr/bin/env python3
"""Starts one Windows test program under Wine: the cross builds' test emulator.

Usage: run-test-program.py WINE PROGRAM [ARGS...]

The program runs with the kernel's address layout randomization off, as every
Wine process of the harness does (tests/wine/wine-env.sh says why).

Inside the harness (tests/wine/run-under-wine.sh sets KORVANTA_WINE_LOG_DIR),
Wine's error, process and DLL-loading messages are on: WINEDEBUG=-all silences
the reasons Wine gives up on a program before it starts, and a program that
dies that way prints nothing at all. Those messages go to a log of the
program's own, never into its output, which passes through unchanged and as it
comes. A program whose failing status its output does not explain keeps its
log, with the state around it (the Wine server, the prefix, the X server, the
other test programs running at that moment) and the last of what it printed,
and the harness names it when the run ends: one that printed nothing died
before it ran, one whose test framework said it passed died on its way out,
and one about which Wine reported errors, or that a signal ended, crashed. A
test that failed and a command that refused, as its test expects, leave
nothing behind. Only a stdout or stderr that is a pipe (as ctest and the
black-box tests read them) is watched; a terminal, a file or a device is handed
to the program as it is, so that what the program sees of it (a full disk, say)
is its own.

One failure is Wine's and is worked around, visibly: a program whose tests all
passed and whose process then died of SIGSEGV, with no word from Wine, is
started once more, with a line on stderr and in the harness's summary
(wine_died_on_the_way_out says why). Nothing else is ever started twice.
"""

import glob
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

WINE_CHANNELS = "err+all,+process,+loaddll"
# Wine's debug lines: "0024:err:module:...", "00e4:trace:loaddll:...", and before
# a thread exists, without its number: "err:virtual:virtual_alloc_first_teb ...".
WINE_LINE = re.compile(rb"^(?:[0-9a-f]{4}:)?(?:err|fixme|warn|trace):[A-Za-z0-9_]+:")
WINE_ERROR = re.compile(rb"^(?:[0-9a-f]{4}:)?err:")
GTEST_PASSED = b"[  PASSED  ]"
GTEST_FAILED = b"[  FAILED  ]"
SIGSEGV_STATUS = 128 + signal.SIGSEGV
FIXED_LAYOUT = ["setarch", os.uname().machine, "--addr-no-randomize"]


def is_wine_line(line):
    return WINE_LINE.match(line) is not None


class Pump(threading.Thread):
    """Copies one stream of the program to ours as it comes, counting its bytes
    and keeping the last few; with a log, Wine's debug lines go there instead."""

    TAIL = 2048

    def __init__(self, source, target_fd, log=None):
        super().__init__(daemon=True)
        self.source, self.target_fd, self.log = source, target_fd, log
        self.count = 0
        self.tail = b""
        self.wine_errors = 0

    def write(self, data):
        self.count += len(data)
        self.tail = (self.tail + data)[-self.TAIL :]
        while data:
            data = data[os.write(self.target_fd, data) :]

    def run(self):
        if self.log is None:
            while True:
                data = os.read(self.source.fileno(), 65536)
                if not data:
                    return
                self.write(data)
        for line in iter(self.source.readline, b""):
            if is_wine_line(line):
                self.wine_errors += WINE_ERROR.match(line) is not None
                self.log.write(line)
                self.log.flush()
            else:
                self.write(line)


def server_sockets():
    """The Wine server's socket for this prefix, where it may be: upstream Wine
    keeps it in /tmp/.wine-UID/server-DEV-INODE/, Debian's in a
    /tmp/wine-XXXXXX/server-DEV-INODE/ of its own."""
    st = os.stat(os.environ["WINEPREFIX"])
    server = "server-%x-%x" % (st.st_dev, st.st_ino)
    return glob.glob("/tmp/.wine-%d/%s/socket" % (os.getuid(), server)) + glob.glob(
        "/tmp/wine-*/%s/socket" % server
    )


def describe_state(log_dir, own_log):
    """What surrounded a program that died: kept beside Wine's messages."""
    lines = ["-- state when it ended --"]
    prefix = os.environ.get("WINEPREFIX", "")
    try:
        sockets = server_sockets()
        lines.append("wine server socket: %s" % (" ".join(sockets) if sockets else "MISSING"))
    except OSError as error:
        lines.append("wine server socket: cannot tell (%s)" % error)
    lines.append(
        "prefix ready marker: %s"
        % ("present" if os.path.exists(os.path.join(prefix, ".korvanta-ready")) else "MISSING")
    )
    display = os.environ.get("DISPLAY", "")
    x_socket = "/tmp/.X11-unix/X" + display.lstrip(":").split(".")[0]
    lines.append(
        "X server socket %s: %s" % (x_socket, "present" if os.path.exists(x_socket) else "MISSING")
    )
    try:
        with open("/proc/loadavg") as f:
            lines.append("load average: " + f.read().strip())
    except OSError:
        pass
    lines.append("test programs whose logs were open meanwhile:")
    for name in sorted(os.listdir(log_dir)):
        path = os.path.join(log_dir, name)
        if name.endswith(".log") and path != own_log:
            try:
                with open(path, "rb") as f:
                    lines.append("  " + f.readline().decode("utf-8", "replace").rstrip())
            except OSError:
                pass
    ps = subprocess.run(["ps", "-eo", "pid,ppid,etimes,stat,args"], capture_output=True, text=True)
    lines.append("processes of Wine and X:")
    lines += [
        "  " + ln for ln in ps.stdout.splitlines() if "wine" in ln or "Xvfb" in ln or "PID" in ln
    ]
    return "\n".join(lines) + "\n"


def run(command, log_dir):
    fd, log_path = tempfile_in(log_dir)
    started = time.monotonic()
    with os.fdopen(fd, "wb") as log:
        log.write(("started %s: %s\n" % (time.strftime("%H:%M:%S"), " ".join(command))).encode())
        log.flush()
        env = dict(os.environ, WINEDEBUG=WINE_CHANNELS)
        watch_out, watch_err = is_pipe(1), is_pipe(2)
        proc = subprocess.Popen(
            command,
            env=env,
            stdout=subprocess.PIPE if watch_out else None,
            stderr=subprocess.PIPE if watch_err else None,
        )
        pumps = []
        if watch_out:
            pumps.append(Pump(proc.stdout, 1))
        if watch_err:
            pumps.append(Pump(proc.stderr, 2, log))
        for pump in pumps:
            pump.start()
        for pump in pumps:
            pump.join()
        status = proc.wait()
        if status < 0:  # ended by a signal: say so as a shell would
            status = 128 - status
        seconds = time.monotonic() - started
        printed = sum(p.count for p in pumps) if watch_out else None
        log.write(
            b"ended with status %d after %.3f s, %s bytes of output\n"
            % (status, seconds, str(printed).encode())
        )
        passed = said_all_passed(pumps)
        errors = sum(pump.wine_errors for pump in pumps)
        ending = how_it_ended(status, printed, passed, errors)
        if ending:
            for pump in pumps:
                log.write(b"-- the last of what it printed to fd %d --\n" % pump.target_fd)
                log.write(pump.tail + b"\n")
            log.write(describe_state(log_dir, log_path).encode())
    if not ending:
        os.unlink(log_path)
        return Outcome(status, None, seconds, None, passed, errors)
    kept = log_path[: -len(".log")] + ".died"
    os.rename(log_path, kept)
    return Outcome(status, kept, seconds, ending, passed, errors)


class Outcome:
    """One start of the program: its status and, when kept, Wine's log."""

    def __init__(self, status, log, seconds, ending, passed, wine_errors):
        self.status, self.log, self.seconds, self.ending = status, log, seconds, ending
        self.passed, self.wine_errors = passed, wine_errors


def wine_died_on_the_way_out(outcome):
    """The test framework said every test passed, and then the process died of
    SIGSEGV with no word from Wine: a 32-bit Wine process that exits while a
    thread is still starting (GoogleTest starts one at a test's first
    SCOPED_TRACE) dies so about one time in a hundred, before any code of ours
    runs again (tests/wine/thread_at_exit.c shows it without GoogleTest). A
    fault of ours on the way out would be a Windows exception, which Wine
    reports and ends with its own status."""
    return outcome.status == SIGSEGV_STATUS and outcome.passed and outcome.wine_errors == 0


def how_it_ended(status, printed, passed, errors):
    """How a failing program ended, when its own output does not explain the
    failure; None when it does (a test that failed, a command that refused)."""
    if status == 0:
        return None
    if printed == 0:
        return "printed nothing"
    if passed:
        return "printed that its tests passed"
    if errors:
        return "Wine logged %d error line%s" % (errors, "" if errors == 1 else "s")
    if status > 128:
        return "died of signal %d" % (status - 128)
    return None


def said_all_passed(pumps):
    """GoogleTest's last words were that every test passed (it lists failures
    after the passed count, so a failed test shows in the same tail)."""
    tail = b"".join(pump.tail for pump in pumps)
    return GTEST_PASSED in tail and GTEST_FAILED not in tail


def is_pipe(fd):
    try:
        return stat.S_ISFIFO(os.fstat(fd).st_mode)
    except OSError:
        return False


def tempfile_in(folder):
    return tempfile.mkstemp(prefix="%s-" % time.strftime("%H%M%S"), suffix=".log", dir=folder)


def main():
    command = sys.argv[1:]
    if len(command) < 2:
        sys.exit("usage: run-test-program.py WINE PROGRAM [ARGS...]")
    log_dir = os.environ.get("KORVANTA_WINE_LOG_DIR")
    if not log_dir:
        os.execvp(FIXED_LAYOUT[0], FIXED_LAYOUT + command)
    name = os.path.basename(command[1])
    outcome = run(FIXED_LAYOUT + command, log_dir)
    record(log_dir, name, outcome)
    # Wine's defect, not the program's: started once more, and said so; never
    # a program that failed or printed nothing.
    if wine_died_on_the_way_out(outcome):
        notice = (
            "run-test-program: %s passed, then Wine's process died of SIGSEGV on its way "
            "out (tests/wine/thread_at_exit.c); started once more\n" % name
        )
        sys.stderr.write(notice)
        sys.stderr.flush()
        with open(os.path.join(log_dir, "summary.txt"), "a") as f:
            f.write("  " + notice)
        outcome = run(FIXED_LAYOUT + command, log_dir)
        record(log_dir, name, outcome)
    return outcome.status


def record(log_dir, name, outcome):
    if outcome.log is not None:
        with open(os.path.join(log_dir, "summary.txt"), "a") as f:
            f.write(
                "%s ended with status %d after %.2f s and %s; Wine's log: %s\n"
                % (name, outcome.status, outcome.seconds, outcome.ending, outcome.log)
            )


if __name__ == "__main__":
    sys.exit(main())
