#!/usr/bin/python3
"""Reads the updater's status line through the accessibility bus, as a screen
reader does: an X server (Xvfb), a private session bus, the AT-SPI bus and
registry, and UpdaterAccessibilityApp with Qt's AT-SPI bridge always on.

For a current, a failed and a finished check the status label must be found
in the window under the status text itself, and the change must be announced
(an accessible-name change event from that label). During a download whose
size is published the progress bar's range is that size.

Usage: accessibility_test.py PATH/TO/UpdaterAccessibilityApp
Exit status 0 passed, 1 failed, 77 skipped (the buses could not be started).
"""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core", "tests",
                                "support"))
import accessibility_bus as bus  # noqa: E402

STATES = [
    ("current", "ご利用のプログラムは最新バージョンです。"),
    ("failed", "エラーが発生しました。"),
    ("finished", "Updateが完了いたしました。"),
]
WINDOW_TITLE = "ZentravAS Updater 2.1"


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    app_path = sys.argv[1]
    environment = bus.start()
    try:
        import pyatspi
    except ImportError as error:
        bus.fail("python3-pyatspi is missing: %s" % error)

    announced = []

    def on_name_change(event):
        try:
            announced.append((event.source.getRoleName(), event.source.name))
        except Exception:  # the source may be gone already
            pass

    # Registered before the program starts, so its bridge sends these events
    # from the beginning.
    pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")

    app = subprocess.Popen([app_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, env=bus.program_environment(environment))
    bus.children.append(app)
    if bus.read_line(app.stdout, 30) != "ready":
        bus.fail("UpdaterAccessibilityApp did not start")
    pump = bus.pump

    def windows():
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            application = desktop.getChildAtIndex(index)
            try:
                if application is None or application.get_process_id() != app.pid:
                    continue
            except Exception:
                continue
            for window_index in range(application.childCount):
                window = application.getChildAtIndex(window_index)
                if window is not None:
                    yield window

    def progress_bars(node, found):
        for index in range(node.childCount):
            child = node.getChildAtIndex(index)
            if child is None:
                continue
            if child.getRole() == pyatspi.ROLE_PROGRESS_BAR:
                found.append(child)
            progress_bars(child, found)
        return found

    def find_window():
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            application = desktop.getChildAtIndex(index)
            if application is None:
                continue
            try:
                if application.get_process_id() != app.pid:
                    continue
            except Exception:
                continue
            for window_index in range(application.childCount):
                window = application.getChildAtIndex(window_index)
                if window is not None and window.name == WINDOW_TITLE:
                    return window
        return None

    def label_names(node, names):
        for index in range(node.childCount):
            child = node.getChildAtIndex(index)
            if child is None:
                continue
            if child.getRole() == pyatspi.ROLE_LABEL:
                showing = child.getState().contains(pyatspi.STATE_SHOWING)
                names.append((child.name, showing))
            label_names(child, names)
        return names

    window = None
    deadline = time.monotonic() + 20
    while window is None and time.monotonic() < deadline:
        pump(0.1)
        window = find_window()
    if window is None:
        bus.fail("the updater's window is not on the accessibility bus")

    failures = []
    for command, text in STATES:
        del announced[:]
        app.stdin.write((command + "\n").encode())
        app.stdin.flush()
        if bus.read_line(app.stdout, 30) != "done " + command:
            bus.fail("the %s check did not end" % command)
        labels = []
        seen = False
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            pump(0.1)
            labels = label_names(window, [])
            seen = (text, True) in labels
            if seen and ("label", text) in announced:
                break
        if not seen:
            failures.append("%s check: no showing label named %r; labels: %r" % (command, text, labels))
        if ("label", text) not in announced:
            failures.append("%s check: no name change announced for %r; announced: %r"
                            % (command, text, announced))
        print("%s check: status read as %r, announced: %s" % (command, text if seen else None,
                                                              ("label", text) in announced))
    # A download whose size latest.txt publishes (the site does not announce
    # it): the bar's range is that size from the first byte.
    app.stdin.write(b"downloading\n")
    app.stdin.flush()
    if bus.read_line(app.stdout, 30) != "done downloading":
        bus.fail("the download did not start")
    bars = []
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        pump(0.1)
        for window in windows():
            if window.name == "Update":
                bars = [(bar.queryValue().minimumValue, bar.queryValue().maximumValue,
                         bar.queryValue().currentValue) for bar in progress_bars(window, [])
                        if bar.name == "Progress"]
        if bars == [(0, 30000, 10000)]:
            break
    print("download: progress bar read as (minimum, maximum, value) %r" % bars)
    if bars != [(0, 30000, 10000)]:
        failures.append("download: the progress bar reads %r, not (0, 30000, 10000)" % bars)

    return bus.finish(app, failures, 10)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: (bus.stop_children(), sys.exit(1)))
    sys.exit(main())
