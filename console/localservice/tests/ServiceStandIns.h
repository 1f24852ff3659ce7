// Test support for the local service manager: real stand-in processes named
// like the service, a /proc view that shows only the test's own processes
// (tests of other programs run real services at the same time), and
// recording stand-ins for chkconfig and systemctl.
#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

namespace zentrav::console::testing {

// A copy of /bin/sleep under a chosen name, run with posix_spawn (so the
// test, not Qt, reaps it): its /proc/<pid>/comm is that name. With a pid
// file it is a stand-in of the service the way the console recognises one:
// it writes its pid to that file and holds the file's lock (placed at
// <root>/bin/ZentravService, it then is the root's service).
class StandInProcess {
public:
    enum class OnTerm { End, Ignore };
    StandInProcess(const QString& directory, const QString& name, OnTerm onTerm = OnTerm::End,
                   const QString& pidFile = {});
    ~StandInProcess();
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    [[nodiscard]] pid_t Pid() const { return m_pid; }
    // Reaps the process once it has ended, within the timeout.
    [[nodiscard]] bool WaitEnded(int milliseconds);

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// A directory of links <pid> -> /proc/<pid>.
class ProcView {
public:
    ProcView();
    [[nodiscard]] QString Path() const { return m_dir.path(); }
    void Show(pid_t pid) const;

private:
    QTemporaryDir m_dir;
};

// Shell scripts named like real commands that append each call's arguments
// (one line, tab-separated) to <dir>/calls and answer per first argument:
// <dir>/<name>.<arg1>.reply is printed, <dir>/<name>.<arg1>.do is run with
// sh, <dir>/<name>.<arg1>.status is the exit status (0 without it).
class RecordingCommands {
public:
    RecordingCommands();
    [[nodiscard]] QString Directory() const { return m_dir.path(); }
    // The search path: these stand-ins first, then the system's.
    [[nodiscard]] QString SearchPath() const;
    void Add(const QString& name) const;
    void Answer(const QString& name, const QString& firstArg, int status, const QString& reply = {},
                const QString& action = {}) const;
    // Every call so far, in order: the command's name, then its arguments.
    [[nodiscard]] std::vector<QStringList> Calls() const;

private:
    QTemporaryDir m_dir;
};

void WriteText(const QString& path, const QByteArray& bytes);
[[nodiscard]] QByteArray ReadText(const QString& path);

}  // namespace zentrav::console::testing
