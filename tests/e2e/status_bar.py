# What a screen-reader and keyboard user learns of a take in the default
# window: where it goes, how large and long it is, why a second copy cannot
# start, and that Enter stops. Reads the accessibility tree over AT-SPI and
# sends real keys with xdotool. Run by status_bar_test.sh, which starts the X
# server, the session bus, the sound server and the programs.
# Usage: status_bar.py FIRST_PID SECOND_PID WAV
import subprocess
import sys

import pyatspi
from atspi_lib import application, fail, key, until, walk

FIRST, SECOND, WAV = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
CAUSE = "another copy of the program is recording into " + WAV


def focus_window(pid):
    subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^Morvane Quillet Recorder$",
                    "windowfocus", "--sync"], check=True)


def window(pid, name):
    for child in application(pid) or []:
        if child is not None and child.name == name and child.getState().contains(pyatspi.STATE_SHOWING):
            return child
    return None


def by_name(win, name):
    return next((a for a in walk(win) if a.name == name), None)


def by_role(win, role):
    return next((a for a in walk(win) if a.getRole() == role), None)


def focused(win):
    found = [a for a in walk(win) if a.getState().contains(pyatspi.STATE_FOCUSED)]
    return found[-1] if found else None


def said(win, name):
    """What a screen reader reads of the status-bar panel called name."""
    panel = by_name(win, name)
    return panel.description if panel is not None else None


def seconds_recorded(win):
    text = said(win, "Length") or ""
    if not text.startswith("Length: "):
        return None
    minutes, seconds = text[len("Length: "):].split(":")
    return int(minutes) * 60 + int(seconds)


# 1. The first copy: the take's file, then its size and length, in words.
first = until(lambda: window(FIRST, "Morvane Quillet Recorder"), "the first copy's window")
until(lambda: said(first, "Recording file") == WAV,
      lambda: "the status bar to name %r (it says %r)" % (WAV, said(first, "Recording file")))
until(lambda: (said(first, "File size") or "").endswith(" KB"),
      lambda: "the file size in KB (it says %r)" % said(first, "File size"))
until(lambda: (seconds_recorded(first) or 0) >= 1,
      lambda: "the length to pass 0:01 (it says %r)" % said(first, "Length"))
# No window manager runs here: the window gets the keyboard as one would give it.
focus_window(FIRST)
stop = until(lambda: (lambda f: f if f is not None and f.name == "Stop recording" else None)(focused(first)),
             lambda: "the focus on Stop recording (it is on %r)" % getattr(focused(first), "name", None))
print("first copy: the status bar reads %r, %r, %r; the focus is on %r"
      % (said(first, "Recording file"), said(first, "File size"), said(first, "Length"), stop.name))

# 2. The second copy in the same folder is refused when its countdown ends:
#    the box says why under its own words, and the status bar still says it
#    while the box is open and the display timer ticks on (two seconds of
#    the first copy's take are 80 ticks of the second copy's timer), and
#    after the box is gone.
box = until(lambda: window(SECOND, "Morvane Quillet Recorder")
            and next((w for w in application(SECOND) if w is not None and w.getRole() == pyatspi.ROLE_ALERT
                      and w.getState().contains(pyatspi.STATE_SHOWING)), None),
            "the second copy's box", seconds=40)
box_texts = [a.name for a in walk(box) if a.getRole() == pyatspi.ROLE_LABEL]
for expected in ["Could not init the encoder!", CAUSE[0].upper() + CAUSE[1:] + "."]:
    if expected not in box_texts:
        fail("the box does not say %r (it says %s)" % (expected, box_texts))
second = window(SECOND, "Morvane Quillet Recorder")
status_bar = by_role(second, pyatspi.ROLE_STATUS_BAR)
reason = "Could not init the encoder: " + CAUSE
start = seconds_recorded(first)
until(lambda: seconds_recorded(first) >= start + 2, "two more seconds of the first take")
if status_bar.description != reason:
    fail("with the box open, the status bar says %r, not %r" % (status_bar.description, reason))
until(lambda: box.getState().contains(pyatspi.STATE_ACTIVE) or focused(box), "the focus in the box")
key("Return")
until(lambda: not box.getState().contains(pyatspi.STATE_SHOWING), "the box to close")
start = seconds_recorded(first)
until(lambda: seconds_recorded(first) >= start + 2, "two more seconds of the first take")
if status_bar.description != reason:
    fail("after the box, the status bar says %r, not %r" % (status_bar.description, reason))
focus_window(SECOND)
device = until(lambda: focused(second), "the focus back in the second window")
if device.name != "Device:":
    fail("after the refused start the focus is on %r, not on the device list" % device.name)
print("second copy: the box and the status bar say %r; the focus stayed on %r" % (reason, device.name))
