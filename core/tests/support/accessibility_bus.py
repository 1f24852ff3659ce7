"""What the window programs' accessibility tests share: an X server (Xvfb),
a private session bus and the AT-SPI bus, children stopped on every exit,
and the test's outcome as an exit status (0 passed, 1 failed, 77 skipped).

A test calls start(), then imports pyatspi (which reads the addresses from
the environment set here) and starts its program with program_environment().
"""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
children = []
directories = []


def stop_children():
    for process in reversed(children):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(5)
    for directory in directories:
        shutil.rmtree(directory, ignore_errors=True)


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


def _start_xvfb(screen):
    if shutil.which("Xvfb") is None:
        fail("Xvfb is not installed (scripts/install-deps installs xvfb)")
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    children.append(process)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as display:
        number = read_line(display, 15)
    if not number:
        fail("Xvfb did not start")
    return ":" + number.strip()


def _start_buses(environment, directory):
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


def start(screen="1024x768x24"):
    """Starts the X server and both buses; returns the environment to use."""
    directory = tempfile.mkdtemp(prefix="a11y-")
    directories.append(directory)
    environment = dict(os.environ)
    environment["DISPLAY"] = _start_xvfb(screen)
    _start_buses(environment, directory)
    os.environ.update({k: environment[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
    return environment


def program_environment(environment):
    """The environment of a Qt program whose AT-SPI bridge is always on."""
    environment = dict(environment)
    environment.update({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                        "QT_ACCESSIBILITY": "1"})
    environment.pop("QT_QPA_PLATFORMTHEME", None)
    return environment


def pump(seconds):
    """Lets pyatspi's event listeners run for a while."""
    from gi.repository import GLib
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        while context.iteration(False):
            pass
        time.sleep(0.02)


def finish(app, failures, seconds):
    """Asks the test program to quit, stops the buses and reports: the exit
    status of a test script."""
    app.stdin.write(b"quit\n")
    app.stdin.flush()
    try:
        app.wait(seconds)
    except subprocess.TimeoutExpired:
        pass
    stop_children()
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures))
        return 1
    print("PASS")
    return 0
