# What the AT-SPI scripts of the whole-program tests share: failing with a
# message, waiting for a condition, real keys through xdotool, a crash of a
# script reported as the check it broke in, and where a control lies on the
# screen as the accessibility tree gives it. Run as a program, it tells the
# shell scripts the latter (see `extents` below).
import os
import re
import subprocess
import sys
import time
import traceback

import pyatspi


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


# The items of lists and tables (the file dialog's folder view) are no
# controls of ours, and reading them one by one over the bus is slow.
ITEM_HOLDERS = (pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE,
                pyatspi.ROLE_TREE)


def walk(accessible):
    yield accessible
    if accessible.getRole() in ITEM_HOLDERS:
        return
    for child in accessible:
        if child is not None:
            yield from walk(child)


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def control(pid, role, name):
    """The control on the screen of program pid whose role is named role
    ("push button", "slider"; any when empty) and whose name matches the
    regular expression name as a whole; None while there is none."""
    app = application(pid)
    for a in walk(app) if app is not None else []:
        if ((not role or a.getRoleName() == role) and re.fullmatch(name, a.name or "")
                and a.getState().contains(pyatspi.STATE_SHOWING)):
            return a
    return None


def extents(pid, role, name):
    """x, y, width and height on the screen of the control(), once it is shown."""
    found = until(lambda: control(pid, role, name),
                  "a %s named %r in the tree of process %d" % (role, name, pid))
    box = found.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


if __name__ == "__main__":
    # atspi_lib.py extents PID ROLE NAME: prints "x y width height".
    if len(sys.argv) != 5 or sys.argv[1] != "extents":
        fail("usage: atspi_lib.py extents PID ROLE NAME")
    print("%d %d %d %d" % extents(int(sys.argv[2]), sys.argv[3], sys.argv[4]))
