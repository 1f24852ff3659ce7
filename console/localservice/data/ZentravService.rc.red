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

# True while process $1 is a service process that has not ended.
alive() {
    grep -q ZentravService "/proc/$1/comm" 2>/dev/null || return 1
    state=$(sed -n 's/^.*) \(.\).*$/\1/p' "/proc/$1/stat" 2>/dev/null)
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# The running service's pid: the first line of its pid file, while that
# process is still the service.
running_pid() {
    file=$(pid_file)
    [ -f "$file" ] || return 1
    pid=$(head -n 1 "$file" 2>/dev/null)
    case $pid in '' | *[!0-9]*) return 1 ;; esac
    alive "$pid" || return 1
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
    # A pid file left by a killed run would make the service refuse to start.
    rm -f "$(pid_file)"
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
    while alive "$pid"; do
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
