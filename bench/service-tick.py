#!/usr/bin/env python3
"""CPU time of the real ZentravService per one-minute tick, on a busy host.

service-tick.py TREE BIN_DIR [BIN_DIR ...]   (run by service-tick.sh)

Each BIN_DIR holds a ZentravService and a dalvek build; they run one after
the other, each in an installation root and a network namespace of its own,
with one quota entry per leaf folder of TREE (make-tree.py makes 1,000),
every other one owner-based, limits far above the usage (no notices). The
default check schedule runs a full check every tick. Between ticks the script
does what a busy host does meanwhile, outside every entry:

  nothing                 -
  host busy               "ip netns add" and "ip netns del", a tmpfs mounted
                          and unmounted, a passwd-style lock file made as a
                          hard link on the tree's file system
  mount and hard link     one tmpfs mounted and unmounted, one hard link

A tick's CPU time is what the service process spent over the minute around
it, from 30 seconds before the tick to 30 seconds after, whatever threads
spent it: the sum of its threads' run times (/proc/PID/task/*/schedstat, in
nanoseconds), or utime + stime (/proc/PID/stat, in 10 ms steps) when a thread
ended meanwhile. Run inside a mount namespace of its own
(service-tick.sh does), so nothing it mounts is seen outside.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

TICK = 60.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# What happens before each tick after the first: (label, action name).
PHASES = [
    ("first check (walk, index built)", None),
    ("nothing", "nothing"),
    ("host busy: netns add/del, tmpfs, lock-file hard link", "busy"),
    ("one tmpfs mounted+unmounted, one hard link", "mount-link"),
    ("nothing", "nothing"),
]


def UserName(n):
    return f"zb{n:05d}"


def with_users(count, work):
    """Puts count users of the bench (UserName) into /etc/passwd as this
    mount namespace sees it: a copy with them, mounted over the original."""
    copy = os.path.join(work, "passwd")
    with open("/etc/passwd") as f, open(copy, "w") as out:
        out.write(f.read())
        for n in range(count):
            out.write(f"{UserName(n)}:x:{30000 + n}:{30000 + n}::/nonexistent:/usr/sbin/nologin\n")
    run(["mount", "--bind", copy, "/etc/passwd"])


def leaves(tree):
    found = []
    for dirpath, dirnames, _ in os.walk(tree):
        if not dirnames:
            found.append(dirpath)
        dirnames.sort()
    return sorted(found)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cpu:
    """A process's CPU time: utime + stime (10 ms steps, threads that ended
    included) and each live thread's run time in nanoseconds (schedstat)."""

    def __init__(self, pid):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        self.ticks = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
        self.threads = {}
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    self.threads[tid] = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass

    def since(self, earlier):
        """Seconds spent since earlier: by the threads' run times unless a
        thread ended meanwhile (its time is only in utime + stime)."""
        if not self.threads or any(tid not in self.threads for tid in earlier.threads):
            return self.ticks - earlier.ticks
        return sum(ns - earlier.threads.get(tid, 0) for tid, ns in self.threads.items()) / 1e9


class Service:
    def __init__(self, label, bin_dir, entries, work):
        self.label = label
        self.root = tempfile.mkdtemp(prefix="service-tick-", dir=work)
        for sub in ("bin", "data", "log", "run"):
            os.makedirs(os.path.join(self.root, sub))
        for program in ("ZentravService", "dalvek"):
            shutil.copy2(os.path.join(bin_dir, program), os.path.join(self.root, "bin"))
        self.port = free_port()
        with open(os.path.join(self.root, "data/license"), "w") as f:
            # Metrics on, as a monitored server has them: the tick publishes
            # its snapshot (in the service's own network namespace, so the
            # port is free).
            f.write(f"[System]\nRootDir={self.root}/\nPort={self.port}\n"
                    f"PidFile={self.root}/run/ZentravService.pid\nMetricsListen=127.0.0.1:9406\n")
        with open(os.path.join(self.root, "data/quota.csv"), "w") as f:
            f.write('"user_name","user_alias","dir_name","dir_max","dir_keikoku","dir_now","tani",'
                    '"mail_addr","security_flg","keikoku_flg","over_flg","owner_flg","msg_no"\n')
        self.rows = os.path.join(self.root, "data/in.csv")
        with open(self.rows, "w") as f:
            f.write("User_Name,User_Alias,Dir_Name,Dir_Max,Dir_Keikoku,Tani,Mail_Address,"
                    "Flg_Security,Flg_User,Msg_No\n")
            # Every other entry owner-based; with ENTRY_ROWS rows per leaf
            # (10 gives 10,000 entries on 1,000 leaves) each has a user of
            # its own (UserName below).
            per_leaf = int(os.environ.get("ENTRY_ROWS", "1"))
            for i, path in enumerate(entries):
                for j in range(per_leaf):
                    n = i * per_leaf + j
                    user = UserName(n) if per_leaf > 1 else "daemon" if n % 2 else f"user{n:04d}"
                    f.write(f'{user},"User {n}",{path},900000,800000,1,,0,{n % 2},0\n')
        program = os.path.join(self.root, "bin/ZentravService")
        self.process = subprocess.Popen(
            ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$0"', program],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.process.pid
        self.samples = []  # (time, cpu seconds)

    def import_rows(self):
        dalvek = os.path.join(self.root, "bin/dalvek")
        for _ in range(100):
            run = subprocess.run(["nsenter", f"--net=/proc/{self.pid}/ns/net", dalvek, "127.0.0.1",
                                  "-i", self.rows], capture_output=True)
            if run.returncode == 0:
                return
            time.sleep(0.2)
        raise SystemExit(f"{self.label}: the import failed: {run.stdout!r} {run.stderr!r}")

    def sample(self):
        self.samples.append((time.monotonic(), Cpu(self.pid)))

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def run(args, check=True):
    subprocess.run(args, check=check, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def between_ticks(action, scratch, counter):
    """What the host does between two ticks, outside every entry."""
    mount_point = os.path.join(scratch, "mnt")
    os.makedirs(mount_point, exist_ok=True)
    lock_dir = os.path.join(scratch, "etc")
    os.makedirs(lock_dir, exist_ok=True)

    def lock_file():
        # How useradd and passwd lock /etc/passwd: a second name for a
        # temporary file, removed again.
        temporary = os.path.join(lock_dir, f"passwd.{counter}")
        with open(temporary, "w") as f:
            f.write(f"{counter}\n")
        os.link(temporary, os.path.join(lock_dir, "passwd.lock"))
        os.unlink(os.path.join(lock_dir, "passwd.lock"))
        os.unlink(temporary)

    def tmpfs():
        run(["mount", "-t", "tmpfs", "-o", "size=1m", "service-tick", mount_point])
        run(["umount", mount_point])

    if action == "busy":
        for i in range(3):
            name = f"service-tick-{os.getpid()}-{counter}-{i}"
            run(["ip", "netns", "add", name])
            run(["ip", "netns", "del", name])
            tmpfs()
            lock_file()
    elif action == "mount-link":
        tmpfs()
        lock_file()


def measure(service, scratch):
    """CPU seconds per phase of one service."""
    service.import_rows()
    # The first tick comes a minute after the start, each later one a
    # minute after the one before ended: windows are cut half-way, 30 s
    # after the service was last seen spending CPU in a burst (a tick).
    boundary = time.monotonic() + TICK / 2 - 1
    cpu = []
    for phase, (label, action) in enumerate(PHASES):
        while time.monotonic() < boundary:
            time.sleep(0.25)
        service.sample()
        window_start = service.samples[-1]
        if action is not None:
            between_ticks(action, scratch, phase)
        busy_until = boundary
        while True:
            time.sleep(0.5)
            previous = service.samples[-1]
            service.sample()
            now, spent = service.samples[-1]
            if spent.since(previous[1]) > 0.05:
                busy_until = now
            if now >= max(boundary + TICK, busy_until + TICK / 2):
                break
        boundary = now
        cpu.append(spent.since(window_start[1]))
        print(f"  {label:55s} {cpu[-1]:8.4f} s", flush=True)
    return cpu


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    tree = os.path.abspath(sys.argv[1])
    bin_dirs = sys.argv[2:]
    entries = leaves(tree)
    # Scratch space on the tree's file system, beside the tree: a hard link
    # there is on a watched file system but outside every entry.
    scratch = tempfile.mkdtemp(prefix="service-tick-scratch-", dir=os.path.dirname(tree))
    work = tempfile.mkdtemp(prefix="service-tick-")
    rows = len(entries) * int(os.environ.get("ENTRY_ROWS", "1"))
    print(f"{rows} entries on {len(entries)} folders under {tree}", flush=True)
    results = []
    if rows > len(entries):
        with_users(rows, work)
    try:
        # One service at a time: each has the machine's cores to itself and
        # ticks at its own pace.
        for bin_dir in bin_dirs:
            print(bin_dir, flush=True)
            service = Service(bin_dir, bin_dir, entries, work)
            try:
                results.append(measure(service, scratch))
            finally:
                service.stop()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    print()
    print("CPU seconds of the service process per tick")
    print("| what happened in the minute | " + " | ".join(bin_dirs) + " |")
    print("|---|" + "---|" * len(bin_dirs))
    for phase, (label, _) in enumerate(PHASES):
        print(f"| {label} | " + " | ".join(f"{r[phase]:.4f} s" for r in results) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
