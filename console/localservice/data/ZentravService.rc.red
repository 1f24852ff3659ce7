#!/bin/sh
#
# ZentravService: the Zentrav disk quota service (System V init script).
# Installed by the Zentrav console, which replaces every InstallPath in this
# template by the installation root.
#
# chkconfig: 345 90 10
# description: Measures disk usage against quotas, notifies users and \
#              restricts writes while a directory is over its maximum.
#
### BEGIN INIT INFO
# Provides:          ZentravService
# Required-Start:    $network $remote_fs $syslog
# Required-Stop:     $network $remote_fs $syslog
# Default-Start:     3 4 5
# Default-Stop:      0 1 2 6
# Short-Description: Zentrav disk quota service
### END INIT INFO

ROOT='InstallPath'
PROGRAM="$ROOT/bin/ZentravService"
# The program as /proc/<pid>/exe shows it: without links in its path.
PROGRAM_PATH=$(readlink -f "$PROGRAM" 2>/dev/null) || PROGRAM_PATH=$PROGRAM
[ -n "$PROGRAM_PATH" ] || PROGRAM_PATH=$PROGRAM
LICENSE="$ROOT/data/license"
START_SECONDS=10   # for the service to write its pid file
STOP_SECONDS=60    # for the service to save its tables and end

# PidFile of [System] in data/license, read the way the service reads it.
pid_file() {
    file=$(awk '
        /^[ \t]*\[/ { in_system = ($0 ~ /^[ \t]*\[System\][ \t\r]*$/); next }
        in_system && /^[ \t]*PidFile[ \t]*=/ {
            value = substr($0, index($0, "=") + 1)
            gsub(/^[ \t]+|[ \t\r]+$/, "", value)
            found = value
        }
        END { print found }' "$LICENSE" 2>/dev/null)
    [ -n "$file" ] || file=/var/run/ZentravService.pid
    echo "$file"
}

# True while someone holds the lock of file $1. The service holds it for
# its whole life; without flock(1) it cannot be probed and the process
# checks below decide alone.
lock_held() {
    command -v flock >/dev/null 2>&1 || return 0
    if { flock -n 9; } 9<"$1" 2>/dev/null; then return 1; fi
    return 0
}

# True while process $1 runs the service program as root (or as the user
# running this script). A program that an upgrade replaced while it ran
# reads "<program> (deleted)"; an ended process reads nothing.
is_service() {
    exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
    [ "$exe" = "$PROGRAM_PATH" ] || [ "$exe" = "$PROGRAM_PATH (deleted)" ] || return 1
    # The real uid from status: /proc/<pid> itself reads as root's for a
    # process that made itself undumpable.
    uid=$(awk '/^Uid:/ { print $2; exit }' "/proc/$1/status" 2>/dev/null)
    [ "$uid" = 0 ] || [ "$uid" = "$(id -u)" ]
}

# The running service's pid: its pid file's lock is held and the pid on its
# first line runs the service program as root. A file whose lock is free was
# left by a service that died, whatever process now has that pid; a
# process's name proves nothing, as any user can call a process anything.
running_pid() {
    file=$(pid_file)
    [ -f "$file" ] && [ ! -L "$file" ] || return 1
    lock_held "$file" || return 1
    pid=$(head -n 1 "$file" 2>/dev/null)
    case $pid in '' | *[!0-9]*) return 1 ;; esac
    is_service "$pid" || return 1
    echo "$pid"
}

start() {
    if pid=$(running_pid); then
        echo "ZentravService is already running (pid $pid)"
        return 0
    fi
    if [ ! -x "$PROGRAM" ]; then
        echo "ZentravService: $PROGRAM is missing or not executable" >&2
        return 5
    fi
    # A pid file left by a killed run is replaced by the service itself.
    # The service stays in the foreground; it runs in the background of a
    # session of its own, apart from whoever started this script.
    if command -v setsid >/dev/null 2>&1; then
        setsid "$PROGRAM" </dev/null >/dev/null 2>&1 &
    else
        "$PROGRAM" </dev/null >/dev/null 2>&1 &
    fi
    started=$!
    waited=0
    while [ "$waited" -lt "$START_SECONDS" ]; do
        sleep 1
        waited=$((waited + 1))
        if pid=$(running_pid); then
            echo "ZentravService started (pid $pid)"
            return 0
        fi
        # Ended without a pid file of its own: a start error (see the log).
        kill -0 "$started" 2>/dev/null || break
    done
    echo "ZentravService did not start; see $ROOT/log/" >&2
    return 1
}

stop() {
    if ! pid=$(running_pid); then
        echo "ZentravService is not running"
        return 0
    fi
    kill -TERM "$pid" || return 1
    waited=0
    while is_service "$pid"; do
        if [ "$waited" -ge "$STOP_SECONDS" ]; then
            echo "ZentravService (pid $pid) did not stop within $STOP_SECONDS s" >&2
            return 1
        fi
        sleep 1
        waited=$((waited + 1))
    done
    echo "ZentravService stopped"
    return 0
}

case "$1" in
    start) start ;;
    stop) stop ;;
    restart | force-reload) stop && start ;;
    status)
        if pid=$(running_pid); then
            echo "ZentravService is running (pid $pid)"
        else
            echo "ZentravService is not running"
            exit 3
        fi
        ;;
    *)
        echo "Usage: $0 {start|stop|restart|status}" >&2
        exit 2
        ;;
esac
