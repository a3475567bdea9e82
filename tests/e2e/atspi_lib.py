# What the AT-SPI scripts of the whole-program tests share: failing with a
# message, waiting for a condition, real keys through xdotool, and a crash of
# a script reported as the check it broke in.
import os
import subprocess
import sys
import time
import traceback


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def until(condition, what, seconds=30):
    """Polls condition() until it gives a true value, which it returns; what
    (a text, or a function giving one when the wait fails) names the wait."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            value = condition()
        except Exception:  # the tree changes under us while windows come and go
            value = None
        if value:
            return value
        time.sleep(0.1)
    fail("waited %d s for %s" % (seconds, what() if callable(what) else what))


def key(*names):
    subprocess.run(["xdotool", "key", "--delay", "40"] + list(names), check=True)


def _report_crash(kind, value, tb):
    """An exception that ends a script names the check it broke in (the
    innermost function of the script's own file), not only Python's trace."""
    frames = [f for f in traceback.extract_tb(tb)
              if os.path.basename(f.filename) != "atspi_lib.py" and not f.name.endswith("comp>")]
    where = frames[-1] if frames else None
    traceback.print_exception(kind, value, tb)
    if where is None:
        fail("the script crashed: %s: %s" % (kind.__name__, value))
    fail("the check in %s() (%s line %d) crashed: %s: %s"
         % (where.name, os.path.basename(where.filename), where.lineno, kind.__name__, value))


sys.excepthook = _report_crash
