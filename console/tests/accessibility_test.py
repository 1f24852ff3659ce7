#!/usr/bin/python3
"""Reads and drives the console's main window through the accessibility bus,
as a screen reader and a keyboard user do (Xvfb, a private session bus, the
AT-SPI bus, ConsoleAccessibilityApp with Qt's AT-SPI bridge always on):

- the server tree has the focus after the first search and after a later one;
- the two nodes of one server, found by the search and added by address,
  are told apart by their descriptions;
- Tab, Shift+Tab and Ctrl+Tab take the focus out of both grids;
- a save gives the focus back to where it was;
- an option toggled by a screen reader's action does what a click does;
- the schedule dialog is named by its caption, and its result labels are
  named by the result they show.

Usage: accessibility_test.py PATH/TO/ConsoleAccessibilityApp
Exit status 0 passed, 1 failed, 77 skipped (the buses could not be started).
"""
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core", "tests",
                                "support"))
import accessibility_bus as bus  # noqa: E402

WINDOW_TITLE = "Zentrav Advanced Server 3.02"
SCHEDULE_CAPTION = "最大容量超ユーザのメール送信間隔設定"
# X key codes of the server's default keymap.
TAB, SHIFT, CONTROL = 23, 50, 37
# Containers whose thousands of cells are never walked.
OPAQUE_ROLES = {"table", "tree", "tree table", "list"}


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    environment = bus.start()
    try:
        import pyatspi
    except ImportError as error:
        bus.fail("python3-pyatspi is missing: %s" % error)

    focused = []  # (role, name, names of the ancestors) of each focus event, in order

    def on_focus(event):
        if not event.detail1:
            return
        try:
            names, node = [], event.source
            for _ in range(4):
                node = node.parent
                if node is None:
                    break
                names.append(node.name)
            focused.append((event.source.getRoleName(), event.source.name, names))
        except Exception:  # the source may be gone already
            pass

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")

    app = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, env=bus.program_environment(environment))
    bus.children.append(app)
    if bus.read_line(app.stdout, 60) != "ready":
        bus.fail("ConsoleAccessibilityApp did not start")

    def command(text, seconds=60):
        app.stdin.write((text + "\n").encode())
        app.stdin.flush()
        answer = bus.read_line(app.stdout, seconds)
        if answer != "done " + text:
            bus.fail("%r was answered %r" % (text, answer))
        bus.pump(0.3)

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

    def find_window(name, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            bus.pump(0.1)
            for window in windows():
                if window.name == name:
                    return window
        return None

    def find(node, role, name=None, description=None):
        """Descendants of node with this role (and name or description)."""
        found = []
        for index in range(node.childCount):
            child = node.getChildAtIndex(index)
            if child is None:
                continue
            if child.getRoleName() == role and (name is None or child.name == name) and \
                    (description is None or child.description == description):
                found.append(child)
            if child.getRoleName() not in OPAQUE_ROLES:
                found.extend(find(child, role, name, description))
        return found

    def is_focused(node):
        return node.getState().contains(pyatspi.STATE_FOCUSED)

    def wait_until(condition, seconds=5):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            bus.pump(0.1)
            if condition():
                return True
        return False

    def press(key, *modifiers):
        for modifier in modifiers:
            pyatspi.Registry.generateKeyboardEvent(modifier, None, pyatspi.KEY_PRESS)
        pyatspi.Registry.generateKeyboardEvent(key, None, pyatspi.KEY_PRESSRELEASE)
        for modifier in reversed(modifiers):
            pyatspi.Registry.generateKeyboardEvent(modifier, None, pyatspi.KEY_RELEASE)

    window = find_window(WINDOW_TITLE)
    if window is None:
        bus.fail("the main window is not on the accessibility bus")
    failures = []

    def single(role, name):
        nodes = find(window, role, name)
        if len(nodes) != 1:
            bus.fail("expected one %s named %r, found %d" % (role, name, len(nodes)))
        return nodes[0]

    tree = single("tree", "サーバ")
    user_grid = single("table", "ユーザ設定")
    info_grid = single("table", "サーバ情報")

    # The focus after the first search and after a search by command.
    if not wait_until(lambda: is_focused(tree)):
        failures.append("start: the server tree does not have the focus; focus events: %r" % focused[-3:])
    command("search")
    if not wait_until(lambda: is_focused(tree)):
        failures.append("search: the server tree does not have the focus; focus events: %r" % focused[-3:])

    # fs-osaka twice: the node found by the search and the node added by address.
    nodes = [tree.getChildAtIndex(i) for i in range(tree.childCount)]
    osaka = [(node.name, node.description) for node in nodes if node is not None and node.name == "fs-osaka"]
    descriptions = sorted(description for _, description in osaka)
    if len(osaka) != 2 or descriptions[0] == descriptions[1] or \
            not any("検索で見つかったサーバ" in d for d in descriptions) or \
            not any("追加したサーバ" in d for d in descriptions):
        failures.append("tree: the two fs-osaka nodes are heard as %r" % osaka)
    print("tree: fs-osaka nodes heard as %r" % osaka)

    # Tab and its variants leave both grids.
    keys = [("Tab", TAB, ()), ("Shift+Tab", TAB, (SHIFT,)), ("Ctrl+Tab", TAB, (CONTROL,))]
    for object_name, grid in (("GrdQuota", user_grid), ("GrdQuotaServer", info_grid)):
        for key_name, key, modifiers in keys:
            command("focus " + object_name)
            if not wait_until(lambda: is_focused(grid)):
                failures.append("%s: the grid did not take the focus" % object_name)
                continue
            press(key, *modifiers)
            left = wait_until(lambda: not is_focused(grid), 3)
            print("%s %s: focus left the grid: %s" % (object_name, key_name, left))
            if not left:
                failures.append("%s: %s keeps the focus in the grid" % (object_name, key_name))

    # A save gives the focus back.
    command("focus GrdQuota")
    command("save")
    if not wait_until(lambda: is_focused(user_grid)):
        failures.append("save: the focus did not come back to the user grid; focus events: %r" % focused[-3:])

    # A screen reader's toggle action on an option runs what a click runs:
    # a report without the administrator's address goes back to しない.
    command("focus RdoReportYes")
    report_yes = single("radio button", "ディスク使用状況 する")
    report_no = single("radio button", "ディスク使用状況 しない")
    action = report_yes.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Toggle" not in names:
        bus.fail("the option has no toggle action: %r" % names)
    action.doAction(names.index("Toggle"))

    def checked(node):
        return node.getState().contains(pyatspi.STATE_CHECKED)

    if not wait_until(lambda: checked(report_no) and not checked(report_yes)):
        failures.append("report: after toggling する the options read する %s, しない %s"
                        % (checked(report_yes), checked(report_no)))
    print("report: after toggling する: する checked %s, しない checked %s"
          % (checked(report_yes), checked(report_no)))

    # The schedule dialog: its caption, and the result the labels show.
    command("schedule")
    dialog = find_window(SCHEDULE_CAPTION, 10)
    if dialog is None:
        failures.append("schedule: no window named %r; windows: %r" % (SCHEDULE_CAPTION,
                                                                      [w.name for w in windows()]))
        # The labels are read all the same, from the window that is not the main one.
        dialog = next((w for w in windows() if w.name != WINDOW_TITLE), None)
    if dialog is not None:
        set_button = find(dialog, "push button", "設定")
        if len(set_button) != 1:
            bus.fail("schedule: expected one button 設定, found %d" % len(set_button))
        set_button[0].queryAction().doAction(0)
        expected = {"送信開始日時": re.compile(r"^\d{4}/\d{2}/\d{2} 10:30:00$"),
                    "設定された間隔": re.compile(r"^\d+$"),
                    "設定された単位": re.compile(r"^(分|時間|日|週)毎$")}
        for description, pattern in expected.items():
            heard = []

            def read():
                labels = find(dialog, "label", description=description)
                heard[:] = [label.name for label in labels]
                return len(heard) == 1 and pattern.match(heard[0]) is not None

            if not wait_until(read):
                failures.append("schedule: the label %s is heard as %r" % (description, heard))
            print("schedule: %s heard as %r" % (description, heard))

    return bus.finish(app, failures, 30)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: (bus.stop_children(), sys.exit(1)))
    sys.exit(main())
