# Drives `quillet --all-controls` as a keyboard and screen-reader user would:
# reads the window's accessibility tree over AT-SPI and sends real key and
# mouse events with xdotool. Run by accessibility_test.sh, which starts the
# X server, the session bus and the program.
# Usage: accessibility.py EXISTING_WAV (a file the file dialog is to choose)
import subprocess
import sys

import pyatspi
from atspi_lib import fail, key, until, walk

EXISTING_WAV = sys.argv[1]


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "40", text], check=True)


def click(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2),
                    str(box.y + box.height // 2), "click", "1"], check=True)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "quillet":
            return app
    return None


def window(name):
    app = application()
    for child in app or []:
        if child is not None and child.name == name and child.getState().contains(pyatspi.STATE_SHOWING):
            return child
    return None


def has(accessible, state):
    return accessible.getState().contains(state)


def controls(win):
    """The controls of win a user can reach: focusable and on the screen."""
    return [a for a in walk(win) if has(a, pyatspi.STATE_FOCUSABLE) and has(a, pyatspi.STATE_SHOWING)]


def describe(accessible):
    return "%s %r" % (accessible.getRoleName(), accessible.name)


def text_of(accessible):
    text = accessible.queryText()
    return text.getText(0, text.characterCount)


def labels_of(accessible):
    names = []
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def check_names(win):
    """No control without a name, none called "..." or by what it holds; a
    combo box is named by the label beside it."""
    problems = []
    for control in controls(win):
        name = control.name
        if not name or name == "...":
            problems.append("%s has no name of its own" % describe(control))
            continue
        role = control.getRole()
        if role == pyatspi.ROLE_COMBO_BOX and name not in labels_of(control):
            problems.append("%s is not named by its label (labels: %s)" % (describe(control), labels_of(control)))
        if role == pyatspi.ROLE_TEXT and text_of(control) and name == text_of(control):
            problems.append("%s is named by its text" % describe(control))
    if problems:
        fail("in %r:\n  " % win.name + "\n  ".join(problems))
    return len(controls(win))


def focused(win):
    found = [a for a in walk(win) if has(a, pyatspi.STATE_FOCUSED) and has(a, pyatspi.STATE_FOCUSABLE)]
    return found[-1] if found else None


def focus_name(accessible):
    """The name a Tab stop is known by here: a tab strip (whose focus sits
    on the strip or its current tab) is one stop, "tab strip"; an editable
    combo box's focus sits on its text, and is the box's."""
    if accessible.getRole() in (pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_PAGE_TAB_LIST):
        return "tab strip"
    if accessible.getRole() == pyatspi.ROLE_TEXT and accessible.parent.getRole() == pyatspi.ROLE_COMBO_BOX:
        return accessible.parent.name
    return accessible.name


def tab_walk(win, expected):
    """Tab from the focused control round the window: each press must land
    on a control on the screen, in the expected order, back to the start."""
    start = until(lambda: focused(win), "the focus in %r" % win.name)
    seen = [focus_name(start)]
    for _ in range(len(expected) + 5):
        previous = seen[-1]
        key("Tab")
        now = until(lambda: (lambda f: f if f is not None and focus_name(f) != previous else None)(focused(win)),
                    "Tab to move the focus on from %r in %r (it went nowhere to be seen)" % (previous, win.name),
                    seconds=10)
        if not has(now, pyatspi.STATE_SHOWING):
            fail("Tab landed on %s, which is not on the screen" % describe(now))
        if focus_name(now) == seen[0]:
            break
        seen.append(focus_name(now))
    # The walk started wherever the focus was: compare it as a ring.
    first = expected.index(seen[0]) if seen[0] in expected else 0
    ring = expected[first:] + expected[:first]
    if seen != ring:
        fail("Tab in %r visits\n  %s\nnot\n  %s" % (win.name, seen, ring))


def by_name(win, name, role=None):
    for a in walk(win):
        if a.name == name and (role is None or a.getRole() == role):
            return a
    return None


def main_window():
    return until(lambda: window("Morvane Quillet Recorder"), "the main window")


def open_dialog(title):
    """Waits for the dialog titled title and for the focus in it, so that
    the keys sent next reach it."""
    until(lambda: window(title) and focused(window(title)), "the focus in %r" % title)
    return window(title)


# 1. Every control of the main window has a name, and Tab visits them all in
#    the order they are laid out.
main = main_window()
until(lambda: [a for a in walk(main) if a.getRole() == pyatspi.ROLE_COMBO_BOX], "the combo boxes")
check_names(main)
count = len([c for c in controls(main) if focus_name(c) == c.name])
main_order = ["Device:", "Line:", "Volume:", "Record", "Echo", "Amplifier", "Effect settings",
              "Phase Shift", "Equalizer", "Output file", "Browse for the output file", "Samplerate:",
              "stereo", "WAV Format:", "Choose the WAV format"]
if count != len(main_order):
    fail("the main window offers %d controls, not %d: %s"
         % (count, len(main_order), [describe(c) for c in controls(main) if focus_name(c) == c.name]))
click(by_name(main, "Device:", pyatspi.ROLE_COMBO_BOX))
key("Escape")  # the click opened the list
tab_walk(main, main_order)
for name in ["Left channel level", "Right channel level", "Spectrum", "Waveform"]:
    if by_name(main, name) is None:
        fail("no display named %r" % name)
print("main window: %d named controls, Tab visits them in order" % count)

# 2. The effects dialog: named controls on every page, Tab visits what is
#    shown in the order it is laid out (never the Close button below the
#    client area); Right on the tab strip turns the page.
def laid_out(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (box.y // 20, box.x)


click(by_name(main, "Effect settings"))
effects = until(lambda: window("effects settings"), "the effects dialog")


def page_controls():
    shown = [c for c in controls(effects) if c.getRole() not in (pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_PAGE_TAB_LIST)]
    return [c.name for c in sorted(shown, key=laid_out)]


previous = None
for page in ["Echo", "Phase Shift", "Equalizer", "Amplifier"]:
    shown = until(lambda: (lambda names: names if names and names != previous else None)(page_controls()),
                  "the page %s" % page)
    check_names(effects)
    tab_walk(effects, ["tab strip"] + shown)
    until(lambda: focus_name(focused(effects)) == "tab strip", "the focus back on the tab strip")
    # Backwards from the strip: the page's last control.
    key("shift+Tab")
    until(lambda: (lambda f: f is not None and focus_name(f) == shown[-1])(focused(effects)),
          lambda: "Shift+Tab from the tab strip to reach %r (the focus is on %s)"
          % (shown[-1], describe(focused(effects)) if focused(effects) else "nothing to be seen"), seconds=10)
    key("Tab")
    previous = shown
    key("Right")
key("Escape")
until(lambda: window("effects settings") is None, "the effects dialog to close")
print("effects dialog: named controls on every page, Tab visits what is shown")

# 3. The rate box: typing over a selection, the editing keys and shortcuts,
#    and a paste kept to its digits.
main = main_window()
rate_box = by_name(main, "Samplerate", pyatspi.ROLE_TEXT)


def rate_is(expected, after):
    until(lambda: text_of(rate_box) == expected,
          lambda: "the rate box to read %r after %s (it reads %r)" % (expected, after, text_of(rate_box)), seconds=10)


click(rate_box)
key("ctrl+a")
type_text("22050")
rate_is("22050", "typing 22050 over the selected 44100")
key("ctrl+a", "ctrl+c", "Delete")
rate_is("", "Ctrl+A, Delete")
key("ctrl+v")
rate_is("22050", "Ctrl+V")
key("ctrl+z")
rate_is("", "Ctrl+Z")
key("ctrl+v", "Home", "Delete")
rate_is("2050", "Home, Delete")
key("End", "BackSpace")
rate_is("205", "End, Backspace")
type_text("x9")
rate_is("2059", "typing x9")
type_text("123")
rate_is("20591", "typing 123 into four digits")

# A text with a letter, copied from the file dialog's name box and pasted.
click(by_name(main, "Browse for the output file"))
save_as = open_dialog("Save As")
# It opens on the output file: its name is in the name box, ready to be typed over.
until(lambda: text_of(focused(save_as)) == "rec.wav",
      lambda: "the file dialog's name box to hold rec.wav (it holds %r)" % text_of(focused(save_as)), seconds=10)
type_text("44a00")
key("ctrl+a", "ctrl+c", "Escape")
until(lambda: window("Save As") is None, "the file dialog to close")
click(rate_box)
key("ctrl+a", "Delete", "ctrl+v")
rate_is("4400", "pasting 44a00")
print("rate box: typing over a selection, Delete, Backspace, Ctrl+A/C/V/Z and a filtered paste")

# 4. The file dialog asks before an existing file is chosen; No keeps the
#    old path, Yes takes the file.
output_box = by_name(main, "Output file", pyatspi.ROLE_TEXT)
old_path = text_of(output_box)


def question_shown():
    return [a for a in walk(application()) if "already exists" in (a.name or "") and has(a, pyatspi.STATE_SHOWING)]


def choose_existing(answer):
    click(by_name(main, "Browse for the output file"))
    open_dialog("Save As")
    type_text(EXISTING_WAV)
    key("Return")
    until(question_shown, "the question whether to replace the file")
    until(lambda: (lambda f: f is not None and f.getRole() == pyatspi.ROLE_PUSH_BUTTON)(
        focused(application())), "the focus on the question's buttons")
    key(answer)


choose_existing("alt+n")
until(lambda: not question_shown(), "the question to close after No")
# The file dialog stays open; the window system gives it the keys again.
subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Save As$", "windowfocus", "--sync"], check=True)
key("Escape")
until(lambda: window("Save As") is None, "the file dialog to close")
if text_of(output_box) != old_path:
    fail("after No the output file is %r, not %r" % (text_of(output_box), old_path))
choose_existing("alt+y")
until(lambda: text_of(output_box) == EXISTING_WAV, "the output file to become the chosen one")
print("file dialog: asks before replacing; No keeps the old path, Yes takes the file")

# 5. A rate picked from the list opens the chooser on that rate: OK there
#    keeps it.
click(rate_box)
key("alt+Down", "Home", "Down", "Return")
open_dialog("Select WAV output format")
key("Return")
until(lambda: window("Select WAV output format") is None, "the chooser to close")
format_box = by_name(main, "WAV Format:", pyatspi.ROLE_TEXT)
until(lambda: text_of(format_box) == "PCM - 22050 Hz, 16 Bit, Stereo",
      lambda: "the chosen format to be 22050 Hz (it is %r)" % text_of(format_box))
print("format chooser: opened on 22050 Hz after the rate was picked")

# 6. Nothing has started by itself; Record starts the countdown.
record = by_name(main, "Record", pyatspi.ROLE_PUSH_BUTTON)
if record is None:
    fail("the Record button no longer reads Record: the countdown ran before it was pressed")
click(record)
until(lambda: by_name(main, "Record (5)", pyatspi.ROLE_PUSH_BUTTON) or by_name(main, "Record (4)", pyatspi.ROLE_PUSH_BUTTON),
      "the countdown to start on Record")
print("countdown: waits for Record, then counts down")
