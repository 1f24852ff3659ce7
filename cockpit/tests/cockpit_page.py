#!/usr/bin/python3
"""The Disk quotas page in a real Cockpit, driven by a real Chromium.

Usage: cockpit_page.py BIN_DIR PAGE_DIR [--screenshots DIR]

Root only. Runs in a network namespace of its own (it re-executes itself
under `unshare --net`), so cockpit-ws and the service listen on a loopback
nobody else shares. It makes a throw-away installation root with the built
ZentravService and zentravctl, throw-away Unix accounts (an administrator in
group sudo, and a user without it), puts the page into their
~/.local/share/cockpit/zentrav (Cockpit serves a user's own packages; the
page's manifest points at the built zentravctl), and checks what a person
would: the entries and their states, a changed limit read back from the
saved table with a reader of its own, a removal and a release (the
directory's mode restored), and that a limited session changes nothing.
Exit 0 passed, 1 failed, 77 skipped (the reason on standard error).
Everything it made goes away at the end, also on failure, in bounded time.
"""
import base64
import csv
import hashlib
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import warnings

warnings.simplefilter("ignore")

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
KEY = b"Qzav"  # the protection key of a settings file that names none


def skip(why):
    print("SKIP: " + why, file=sys.stderr)
    sys.exit(SKIP)


def protect(text):
    """A table cell as the service stores it (see zentravctl/tests/read_table.py)."""
    from cryptography.hazmat.primitives.ciphers import Cipher, modes
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
    except ImportError:
        from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
    if text == "":
        return ""
    enc = Cipher(Blowfish(hashlib.sha1(KEY).digest()), modes.ECB()).encryptor()
    register = enc.update(bytes(8))
    out = bytearray()
    for p in text.encode("euc_jp"):
        c = p ^ enc.update(register)[0]
        out.append(c)
        register = register[1:] + bytes([c])
    return base64.b64encode(base64.b64encode(bytes(out))).decode()


QUOTA_FIELDS = ["user_name", "user_alias", "dir_name", "dir_max", "dir_keikoku", "dir_now", "tani",
                "mail_addr", "security_flg", "keikoku_flg", "over_flg", "owner_flg", "msg_no"]


def write_quota(path, rows):
    with open(path + ".new", "w", newline="", encoding="latin-1") as f:
        w = csv.writer(f, lineterminator="\r\n")
        w.writerow(QUOTA_FIELDS)
        for row in rows:
            w.writerow([protect(row.get(name, "")) for name in QUOTA_FIELDS])
    os.chmod(path + ".new", 0o600)
    os.replace(path + ".new", path)


def saved_table(path):
    """The rows of a saved table, read by a reader of its own (not our table store)."""
    out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "..", "zentravctl", "tests", "read_table.py"),
                          path], capture_output=True, text=True, timeout=30, check=True).stdout
    return json.loads(out)


def saved_rows(path):
    return {row["dir_name"]: row for row in saved_table(path)}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.1)
    return False


class Scene:
    """What the test made, undone in reverse order whatever happens."""

    def __init__(self):
        self.undo = []

    def later(self, fn):
        self.undo.append(fn)

    def close(self):
        for fn in reversed(self.undo):
            try:
                fn()
            except Exception:  # cleaning up goes on past one failure
                traceback.print_exc()


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(5)


def make_account(scene, name, home, admin):
    subprocess.run(["useradd", "--create-home", "--home-dir", home, "--shell", "/bin/bash"] +
                   (["--groups", "sudo"] if admin else []) + [name], check=True, timeout=30)
    scene.later(lambda: subprocess.run(["userdel", "--force", "--remove", name], timeout=30,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    scene.later(lambda: subprocess.run(["pkill", "--signal", "KILL", "--uid", name], timeout=10))
    password = "Zt-" + os.urandom(9).hex()
    subprocess.run(["chpasswd"], input=f"{name}:{password}\n", text=True, check=True, timeout=30)
    return password


def install_page(page_dir, home, user, ctl):
    """The page as the user's own Cockpit package, pointing at the built zentravctl."""
    target = os.path.join(home, ".local", "share", "cockpit", "zentrav")
    shutil.copytree(page_dir, target, ignore=shutil.ignore_patterns("tests"))
    with open(os.path.join(target, "manifest.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    manifest["config"]["zentravctl"] = ctl
    with open(os.path.join(target, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f)
    entry = pwd.getpwnam(user)
    for base in [os.path.join(home, ".local")]:
        for root, dirs, files in os.walk(base):
            for n in [root] + [os.path.join(root, x) for x in dirs + files]:
                os.chown(n, entry.pw_uid, entry.pw_gid)


def browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1400,1000", "--user-data-dir=" + profile]:
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"intl.accept_languages": "en-US"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class Page:
    def __init__(self, driver, base):
        self.d = driver
        self.base = base

    def wait(self, what, seconds=20, message=""):
        deadline = time.monotonic() + seconds
        last = None
        while time.monotonic() < deadline:
            try:
                value = what()
                if value:
                    return value
            except Exception as e:  # the element may not be there yet
                last = e
            time.sleep(0.1)
        raise AssertionError("timed out: " + message + (f" ({last})" if last else ""))

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def login(self, user, password, admin):
        self.d.get(self.base + "/")
        # The login page shows its form once its script has looked around.
        self.wait(lambda: self.d.find_element("id", "login-user-input").is_displayed() and
                  self.d.find_element("id", "login-button").is_displayed(), message="login form")
        # The login page asks for administrative access as remembered for the user.
        self.js("localStorage.setItem(arguments[0], arguments[1])", "superuser:" + user, "any" if admin else "none")
        self.d.find_element("id", "login-user-input").send_keys(user)
        self.d.find_element("id", "login-password-input").send_keys(password)
        self.d.find_element("id", "login-button").click()
        self.wait(lambda: "/system" in self.d.current_url or self.d.find_elements("css selector", "#content, iframe"),
                  message="logged in")

    def open(self):
        self.d.get(self.base + "/cockpit/@localhost/zentrav/index.html")
        self.wait(lambda: self.rows() or self.text("overview-error"), message="entries or an error shown")

    def text(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]); return e && !e.hidden ? e.textContent : ''",
                       element_id)

    def rows(self):
        return self.js("""return Array.from(document.querySelectorAll('#entries tbody tr')).map(r => ({
            path: r.dataset.path, state: r.dataset.state, text: r.innerText,
            buttons: Array.from(r.querySelectorAll('button')).map(b => b.getAttribute('aria-label'))}))""")

    def row(self, path):
        for r in self.rows():
            if r["path"] == path:
                return r
        return None

    def click(self, css):
        self.wait(lambda: self.d.find_element("css selector", css).is_displayed(), message=css)
        self.d.find_element("css selector", css).click()


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def main():
    if os.geteuid() != 0:
        skip("needs root (accounts, cockpit-session, sudo)")
    if os.environ.get("ZT_COCKPIT_NETNS") != "1":
        if not shutil.which("unshare"):
            skip("unshare is missing")
        env = dict(os.environ, ZT_COCKPIT_NETNS="1")
        try:
            return subprocess.run(["unshare", "--net", "--", sys.executable] + sys.argv, env=env, timeout=600).returncode
        except subprocess.TimeoutExpired:
            print("the page test did not finish in 600 s", file=sys.stderr)
            return 1
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=10)
    bin_dir, page_dir = sys.argv[1], sys.argv[2]
    shots = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
    for path, what in [("/usr/lib/cockpit/cockpit-ws", "cockpit-ws (package cockpit)"),
                       ("/usr/bin/chromium", "chromium"), ("/usr/bin/chromedriver", "chromium-driver"),
                       ("/usr/bin/sudo", "sudo")]:
        if not os.path.exists(path):
            skip(what + " is not installed")
    try:
        import selenium  # noqa: F401
        import cryptography  # noqa: F401
    except ImportError as e:
        skip(f"{e.name} is missing (python3-selenium, python3-cryptography)")
    for program in ["ZentravService", "zentravctl", "zentrav-demo-setup"]:
        if not os.path.exists(os.path.join(bin_dir, program)):
            skip(program + " is not built")

    scene = Scene()
    try:
        return run(scene, bin_dir, page_dir, shots)
    finally:
        scene.close()


def run(scene, bin_dir, page_dir, shots):
    top = tempfile.mkdtemp(prefix="zt-cockpit-")
    os.chmod(top, 0o755)
    scene.later(lambda: shutil.rmtree(top, ignore_errors=True))
    root = os.path.join(top, "root") + "/"
    for d in ["bin", "data", "log", "run"]:
        os.makedirs(root + d)
    for program in ["ZentravService", "zentravctl"]:
        shutil.copy2(os.path.join(bin_dir, program), root + "bin/" + program)
    port = free_port()
    with open(root + "data/license", "w") as f:
        f.write(f"[System]\nRootDir={root}\nPort={port}\nPidFile={root}run/ZentravService.pid\n")
    os.chmod(root + "data/license", 0o600)
    subprocess.run([os.path.join(bin_dir, "zentrav-demo-setup"), root], check=True, timeout=60,
                   stdout=subprocess.DEVNULL)

    suffix = os.urandom(3).hex()
    admin, plain = "ztadm" + suffix, "ztusr" + suffix
    admin_password = make_account(scene, admin, os.path.join(top, "home", admin), True)
    plain_password = make_account(scene, plain, os.path.join(top, "home", plain), False)
    for user in [admin, plain]:
        install_page(page_dir, os.path.join(top, "home", user), user, root + "bin/zentravctl")

    # Directories of the plain user with real contents as large as the
    # stored sizes, so a check in between changes nothing.
    share = os.path.join(top, "share")
    os.makedirs(share)
    owner = pwd.getpwnam(plain)
    dirs = {}
    for name, mib in [("normal", 1), ("warning", 7), ("over", 3), ("gone", 0), ("営業", 2)]:
        d = os.path.join(share, name)
        os.makedirs(d)
        if mib:
            with open(os.path.join(d, "data"), "wb") as f:
                f.write(os.urandom(mib * 1048576))
            os.chown(os.path.join(d, "data"), owner.pw_uid, owner.pw_gid)
        os.chown(d, owner.pw_uid, owner.pw_gid)
        os.chmod(d, 0o755)
        dirs[name] = d
    os.chmod(dirs["over"], 0o555)  # the owner's write bit withdrawn, as the service does when over
    base = {"tani": "1", "security_flg": "0", "keikoku_flg": "0", "over_flg": "0", "owner_flg": "0", "msg_no": "0"}
    write_quota(root + "data/quota.csv", [
        dict(base, user_name=plain, user_alias="", dir_name=dirs["normal"], dir_max="10", dir_keikoku="8", dir_now="1"),
        dict(base, user_name=plain, user_alias="", dir_name=dirs["warning"], dir_max="10", dir_keikoku="5", dir_now="7",
             keikoku_flg="1"),
        dict(base, user_name=plain, user_alias="", dir_name=dirs["over"], dir_max="1", dir_keikoku="1", dir_now="3",
             security_flg="1", keikoku_flg="1", over_flg="1"),
        dict(base, user_name=plain, user_alias="", dir_name=dirs["gone"], dir_max="5", dir_keikoku="4", dir_now="0"),
        dict(base, user_name=plain, user_alias="営業部", dir_name=dirs["営業"], dir_max="20", dir_keikoku="15", dir_now="2"),
    ])

    log = open(top + "/service.out", "w")
    service = subprocess.Popen([root + "bin/ZentravService"], stdout=log, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
    scene.later(lambda: stop(service))
    check(wait_port(port, 15), "the service did not listen")
    # No full check during the test: its schedule is far ahead.
    subprocess.run([root + "bin/zentravctl", "env", "set", "check_interval_time=2030/01/02 03:04:00"],
                   check=True, timeout=30)

    ws_port = free_port()
    ws_out = open(top + "/cockpit-ws.out", "w")
    ws = subprocess.Popen(["/usr/lib/cockpit/cockpit-ws", "--no-tls", "--address", "127.0.0.1", "--port", str(ws_port)],
                          stdout=ws_out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
    scene.later(lambda: os.killpg(ws.pid, signal.SIGTERM) if ws.poll() is None else None)
    scene.later(lambda: stop(ws))
    if not wait_port(ws_port, 15):
        skip("cockpit-ws did not start: " + open(top + "/cockpit-ws.out").read())

    profile = tempfile.mkdtemp(prefix="zt-chromium-")
    scene.later(lambda: shutil.rmtree(profile, ignore_errors=True))
    try:
        driver = browser(profile)
    except Exception as e:
        skip(f"Chromium cannot start: {e}")
    scene.later(driver.quit)
    page = Page(driver, f"http://127.0.0.1:{ws_port}")

    # ---- an administrator --------------------------------------------------
    page.login(admin, admin_password, admin=True)
    page.open()
    page.wait(lambda: page.js("return document.body.classList.contains('zt-limited')") is False and
              page.row(dirs["over"]) and "Release " + dirs["over"] in page.row(dirs["over"])["buttons"],
              message="administrative access and the release button")
    states = {r["path"]: r["state"] for r in page.rows()}
    check(states == {dirs["normal"]: "normal", dirs["warning"]: "warning", dirs["over"]: "restricted",
                     dirs["gone"]: "normal", dirs["営業"]: "normal"}, f"states: {states}")
    check("7 MByte of 10 MByte (warning 5 MByte), 70%" in page.row(dirs["warning"])["text"], page.row(dirs["warning"])["text"])
    check("3 MByte of 1 MByte" in page.row(dirs["over"])["text"], page.row(dirs["over"])["text"])
    check("営業部" in page.row(dirs["営業"])["text"], "the alias in UTF-8")
    page.wait(lambda: page.text("st-entries") == "5" and page.text("st-over") == "1" and page.text("st-warning") == "1",
              message="the service state's counts")
    check("Zentrav" in page.text("st-version"), page.text("st-version"))
    if shots:
        driver.save_screenshot(os.path.join(shots, "cockpit-overview.png"))

    # Every control has a name a screen reader says; the editor opens and
    # closes from the keyboard.
    unnamed = page.js("""return Array.from(document.querySelectorAll('input, select, button')).filter(e =>
        !((e.getAttribute('aria-label') || '').trim() || (e.labels && e.labels.length && e.labels[0].textContent.trim()) ||
          (e.tagName === 'BUTTON' && e.textContent.trim()))).map(e => e.id || e.outerHTML.slice(0, 80))""")
    check(not unnamed, f"controls without a name: {unnamed}")
    from selenium.webdriver.common.keys import Keys
    page.js("document.querySelector(arguments[0]).focus()", f"button[aria-label='Edit {dirs['warning']}']")
    driver.switch_to.active_element.send_keys(Keys.ENTER)
    page.wait(lambda: page.js("return document.getElementById('editor').open"), message="editor opened by Enter")
    check(driver.switch_to.active_element.get_attribute("id") == "ed-max", "the editor's focus on the maximum")
    driver.switch_to.active_element.send_keys(Keys.ESCAPE)
    page.wait(lambda: not page.js("return document.getElementById('editor').open"), message="editor closed by Escape")
    page.js("document.getElementById('tab-overview').focus()")
    driver.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
    page.wait(lambda: page.js("return !document.getElementById('panel-settings').hidden"), message="tabs follow the arrow keys")
    driver.switch_to.active_element.send_keys(Keys.ARROW_LEFT)
    page.wait(lambda: page.js("return !document.getElementById('panel-overview').hidden"), message="back to the overview")

    # Sorting and filtering.
    page.click("#entries thead button[data-sort=usage]")
    page.click("#entries thead button[data-sort=usage]")
    check(page.rows()[0]["path"] == dirs["over"], "usage sorted descending puts the over entry first")
    page.js("const s = document.getElementById('filter-state'); s.value = 'warning'; s.dispatchEvent(new Event('change'))")
    check([r["path"] for r in page.rows()] == [dirs["warning"]], "state filter")
    page.js("const s = document.getElementById('filter-state'); s.value = ''; s.dispatchEvent(new Event('change'))")

    # Change a limit: the editor refuses what the console refuses, then saves.
    page.d.find_element("css selector", f"button[aria-label='Edit {dirs['normal']}']").click()
    page.wait(lambda: page.js("return document.getElementById('editor').open"), message="editor open")
    maximum = page.d.find_element("id", "ed-max")
    warn = page.d.find_element("id", "ed-warn")
    maximum.clear()
    maximum.send_keys("6")  # below the warning size 8
    page.click("#editor-save")
    page.wait(lambda: page.text("ed-warn-error"), message="warning above maximum refused")
    check(page.js("return document.getElementById('editor').open"), "the editor stays open on a refusal")
    warn.clear()
    warn.send_keys("4")
    if shots:
        driver.save_screenshot(os.path.join(shots, "cockpit-editor.png"))
    page.click("#editor-save")
    page.wait(lambda: not page.js("return document.getElementById('editor').open"), message="editor closed after saving")
    saved = page.wait(lambda: (lambda r: r if r[dirs["normal"]]["dir_max"] == "6" else None)(saved_rows(root + "data/quota.csv")),
                      message="the new maximum in the saved table")
    check(saved[dirs["normal"]]["dir_keikoku"] == "4", "the new warning size in the saved table")
    page.wait(lambda: "1 MByte of 6 MByte (warning 4 MByte)" in page.row(dirs["normal"])["text"], message="the row shows the new limit")
    # The audit trail names the administrator who changed it in the browser, not root.
    audit = json.loads(subprocess.run([root + "bin/zentravctl", "audit", "--json"], capture_output=True, text=True,
                                      timeout=30, check=True).stdout)["audit"]
    change = [r for r in audit if any(c.get("row") == dirs["normal"] and c.get("field") == "dir_max"
                                      for c in r["changes"])]
    check(change and change[-1].get("user") == admin, f"audited as the administrator: {change}")

    # Remove after confirming; cancelling first removes nothing.
    page.d.find_element("css selector", f"button[aria-label='Remove {dirs['gone']}']").click()
    page.wait(lambda: page.js("return document.getElementById('confirm').open"), message="confirmation")
    page.click("#confirm-no")
    check(dirs["gone"] in saved_rows(root + "data/quota.csv"), "cancel keeps the entry")
    page.d.find_element("css selector", f"button[aria-label='Remove {dirs['gone']}']").click()
    page.click("#confirm-yes")
    page.wait(lambda: dirs["gone"] not in saved_rows(root + "data/quota.csv"), message="the entry removed from the table")
    page.wait(lambda: page.row(dirs["gone"]) is None, message="the row gone")

    # Release the restricted directory after confirming.
    check(os.stat(dirs["over"]).st_mode & 0o777 == 0o555, "restricted before")
    page.d.find_element("css selector", f"button[aria-label='Release {dirs['over']}']").click()
    page.click("#confirm-yes")
    # The user is the directory's owner and, through the private group of
    # the same name, its group: both write bits come back.
    try:
        page.wait(lambda: os.stat(dirs["over"]).st_mode & 0o777 == 0o775, message="write bits back")
    except AssertionError:
        raise AssertionError(f"mode {os.stat(dirs['over']).st_mode & 0o777:o}, page: {page.text('confirm-error')}")

    # Mail settings: saved through zentravctl, the password on standard input
    # and never shown again.
    page.click("#tab-settings")
    page.wait(lambda: page.js("return document.getElementById('settings').getAttribute('aria-busy')") == "false",
              message="settings loaded")
    smtp = driver.find_element("id", "env-smtp_svr")
    smtp.clear()
    smtp.send_keys("mail.example.org")
    driver.find_element("id", "env-pop_passwd").send_keys("s3cret pass")
    page.click("#settings-save")
    page.wait(lambda: page.text("settings-message") == "Settings saved.", message="settings saved")
    page.wait(lambda: (lambda env: env.get("smtp_svr") == "mail.example.org" and env.get("pop_passwd") == "s3cret pass")(
        saved_table(root + "data/env.csv")[0]), message="the settings in the saved table")
    check(driver.find_element("id", "env-pop_passwd").get_attribute("value") == "", "the password field emptied")
    check("s3cret" not in driver.page_source, "the password nowhere in the page")
    if shots:
        driver.save_screenshot(os.path.join(shots, "cockpit-settings.png"))

    # The log: UTF-8, newest first, filtered by code.
    page.click("#tab-log")
    page.wait(lambda: page.js("return document.querySelectorAll('#log tbody tr').length") > 0, message="log entries")
    times = page.js("return Array.from(document.querySelectorAll('#log tbody tr td:first-child')).map(t => t.textContent)")
    check(times == sorted(times, reverse=True), "newest first")
    check(page.js("return document.body.innerText").find("設定テーブルが変更されました。") >= 0, "titles in UTF-8")
    page.js("const s = document.getElementById('log-code'); s.value = '71'; s.dispatchEvent(new Event('change'))")
    codes = set(page.js("return Array.from(document.querySelectorAll('#log tbody tr')).map(r => r.dataset.code)"))
    check(codes == {"71"}, f"code filter: {codes}")
    if shots:
        driver.save_screenshot(os.path.join(shots, "cockpit-log.png"))

    # In Japanese where the browser asks for it (Cockpit's language cookie):
    # the page and its entry in Cockpit's menu.
    driver.add_cookie({"name": "CockpitLang", "value": "ja"})
    page.open()
    page.wait(lambda: page.js("return document.querySelector('h1').textContent") == "ディスククォータ",
              message="the page in Japanese")
    check(page.js("return document.getElementById('tab-log').textContent") == "サービスログ", "tabs in Japanese")
    if shots:
        driver.save_screenshot(os.path.join(shots, "cockpit-overview-ja.png"))
    page.d.get(page.base + "/zentrav")
    page.wait(lambda: "ディスククォータ" in page.js("return document.body.innerText"), message="the menu entry in Japanese")
    driver.delete_cookie("CockpitLang")
    page.open()

    # 10,000 entries in the page (made up in the browser; the service is not
    # involved): rendering, sorting and filtering stay a page at a time.
    page.click("#tab-overview")
    timing = page.js("""
        const entries = [];
        for (let i = 0; i < 10000; i++) {
            const max = 1048576 * (10 + i % 90), now = max * (i % 120) / 100;
            entries.push({path: '/srv/share/user' + String(i).padStart(5, '0'), user: 'user' + (i % 700), unit: 'MByte',
                maximum: {bytes: max, units: max / 1048576}, warning: {bytes: max * 0.8, units: 0},
                current: {bytes: now, units: 0}, state: i % 120 > 100 ? 'over' : i % 120 > 80 ? 'warning' : 'normal',
                restricted: i % 240 > 220, stored: {user_alias: '', mail_addr: '', security_flg: '1', owner_flg: '0'}});
        }
        const time = (f) => { const t0 = performance.now(); f(); void document.body.offsetHeight; return performance.now() - t0; };
        return {
            render: time(() => window.zentravPage.showEntries(entries)),
            sort: time(() => document.querySelector('#entries thead button[data-sort=usage]').click()),
            rows: document.querySelectorAll('#entries tbody tr').length,
            summary: document.getElementById('entries-summary').textContent,
        };""")
    print(f"10000 entries: first page rendered in {timing['render']:.0f} ms, sorted by usage in {timing['sort']:.0f} ms, "
          f"{timing['rows']} rows in the page ({timing['summary']})")
    check(timing["rows"] == 100 and "of 10000" in timing["summary"], f"10,000 entries paginated: {timing}")
    if shots:
        driver.save_screenshot(os.path.join(shots, "cockpit-10000.png"))

    # ---- a user without administrative rights ------------------------------
    driver.delete_all_cookies()
    before = open(root + "data/quota.csv").read()
    page.login(plain, plain_password, admin=False)
    page.d.get(page.base + "/cockpit/@localhost/zentrav/index.html")
    page.wait(lambda: page.js("return document.body.classList.contains('zt-limited')"), message="limited access shown")
    page.wait(lambda: page.text("overview-error") or page.rows(), message="list or reason")
    check(not page.d.find_element("id", "add-entry").is_displayed(), "no add button")
    check(all(not r["buttons"] for r in page.rows()), "no change buttons")
    # Even a change asked for directly is refused by Cockpit: no superuser.
    outcome = page.d.execute_async_script("""
        const done = arguments[arguments.length - 1];
        cockpit.spawn([arguments[0], 'remove', arguments[1]], {superuser: 'require', err: 'message'})
            .then(() => done('changed'), ex => done('refused: ' + (ex.problem || ex.message)));""",
                                          root + "bin/zentravctl", dirs["normal"])
    check(outcome.startswith("refused"), outcome)
    check(open(root + "data/quota.csv").read() == before, "the table unchanged by the limited session")
    print("limited session:", page.text("access-note"), "|", page.text("overview-error") or f"{len(page.rows())} rows")
    print("cockpit page: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
