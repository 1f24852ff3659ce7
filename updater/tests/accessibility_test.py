#!/usr/bin/python3
"""Reads the updater's status line through the accessibility bus, as a screen
reader does: an X server (Xvfb), a private session bus, the AT-SPI bus and
registry, and UpdaterAccessibilityApp with Qt's AT-SPI bridge always on.

For a current, a failed and a finished check the status label must be found
in the window under the status text itself, and the change must be announced
(an accessible-name change event from that label).

Usage: accessibility_test.py PATH/TO/UpdaterAccessibilityApp
Exit status 0 passed, 1 failed, 77 skipped (the buses could not be started).
"""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
STATES = [
    ("current", "ご利用のプログラムは最新バージョンです。"),
    ("failed", "エラーが発生しました。"),
    ("finished", "Updateが完了いたしました。"),
]
WINDOW_TITLE = "ZentravAS Updater 2.1"

children = []


def stop_children():
    for process in reversed(children):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(5)


def fail(message):
    print("FAIL: " + message)
    stop_children()
    sys.exit(1)


def skip(message):
    print("SKIP: " + message)
    stop_children()
    sys.exit(SKIP)


def read_line(stream, seconds):
    """One line from a child's pipe within the deadline, or None."""
    deadline = time.monotonic() + seconds
    line = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        byte = os.read(stream.fileno(), 1)
        if not byte:
            break
        if byte == b"\n":
            return line.decode()
        line += byte
    return None


def start_xvfb():
    if shutil.which("Xvfb") is None:
        fail("Xvfb is not installed (scripts/install-deps installs xvfb)")
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    children.append(process)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as display:
        number = read_line(display, 15)
    if not number:
        fail("Xvfb did not start")
    return ":" + number.strip()


def start_buses(environment, directory):
    daemon = shutil.which("dbus-daemon")
    launcher = next((p for p in ("/usr/libexec/at-spi-bus-launcher",
                                 "/usr/lib/at-spi2-core/at-spi-bus-launcher") if os.path.exists(p)), None)
    if daemon is None or launcher is None:
        skip("no dbus-daemon or at-spi-bus-launcher (packages dbus-daemon, at-spi2-core)")
    bus = subprocess.Popen(
        [daemon, "--session", "--nofork", "--print-address=1",
         "--address=unix:path=" + os.path.join(directory, "session-bus")],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment)
    children.append(bus)
    address = read_line(bus.stdout, 15)
    if not address:
        skip("the session bus could not be started")
    environment["DBUS_SESSION_BUS_ADDRESS"] = address.strip()
    at_spi = subprocess.Popen([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env=environment)
    children.append(at_spi)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        answer = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=environment, capture_output=True, timeout=10)
        if answer.returncode == 0:
            return
        if at_spi.poll() is not None:
            break
        time.sleep(0.1)
    skip("the accessibility bus (at-spi-bus-launcher) could not be started")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    app_path = sys.argv[1]
    directory = tempfile.mkdtemp(prefix="updater-a11y-")
    environment = dict(os.environ)
    environment["DISPLAY"] = start_xvfb()
    start_buses(environment, directory)
    os.environ.update({k: environment[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
    try:
        import pyatspi
        from gi.repository import GLib
    except ImportError as error:
        fail("python3-pyatspi is missing: %s" % error)

    announced = []

    def on_name_change(event):
        try:
            announced.append((event.source.getRoleName(), event.source.name))
        except Exception:  # the source may be gone already
            pass

    # Registered before the program starts, so its bridge sends these events
    # from the beginning.
    pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")

    environment.update({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                        "QT_ACCESSIBILITY": "1"})
    environment.pop("QT_QPA_PLATFORMTHEME", None)
    app = subprocess.Popen([app_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, env=environment)
    children.append(app)
    if read_line(app.stdout, 30) != "ready":
        fail("UpdaterAccessibilityApp did not start")

    def pump(seconds):
        context = GLib.MainContext.default()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            while context.iteration(False):
                pass
            time.sleep(0.02)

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
        fail("the updater's window is not on the accessibility bus")

    failures = []
    for command, text in STATES:
        del announced[:]
        app.stdin.write((command + "\n").encode())
        app.stdin.flush()
        if read_line(app.stdout, 30) != "done " + command:
            fail("the %s check did not end" % command)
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
    app.stdin.write(b"quit\n")
    app.stdin.flush()
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        pass
    stop_children()
    shutil.rmtree(directory, ignore_errors=True)
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures))
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: (stop_children(), sys.exit(1)))
    sys.exit(main())
