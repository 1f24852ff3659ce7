// The System V and systemd managers of the local service, and the command
// runner both use. Every file is written whole; every command runs from an
// argument vector and succeeds only with exit status 0. An install that
// fails half-way puts the previous file back (or removes the new one), so a
// failed install never leaves the service looking installed.
#include <signal.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <optional>

#include "ServiceManager.h"
#include "console/ServiceFiles.h"
#include "core/WholeFile.h"
#include "core/records.h"

namespace zentrav::console {
namespace {

using namespace std::chrono_literals;

constexpr auto kCommandLimit = 60s;  // chkconfig, systemctl enable/disable/daemon-reload
constexpr auto kStartLimit = 15s;    // the init script waits a few seconds for the pid file

Failure Fail(const QString& text) { return Failure(text.toStdString()); }

// Empty lines are dropped before counting. Example: "a\n\nb\nc\nd" with count 3 gives "a / b / c".
QString FirstLines(const QString& text, int count) {
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() > count) lines = lines.mid(0, count);
    return lines.join(QStringLiteral(" / "));
}

// The file at path as it was before an install, to put back on failure.
struct PreviousFile {
    // bytes stays empty when no file exists at path; Restore then deletes whatever the install
    // wrote there.
    explicit PreviousFile(const QString& path) : path(path) {
        if (!QFileInfo::exists(path)) return;
        Result<std::string> read = ReadWholeFile(path.toStdString());
        if (read.ok()) bytes = read.value();
    }

    void Restore() const {
        if (bytes)
            (void)WriteFileAtomically(path.toStdString(), *bytes);
        else
            QFile::remove(path);
    }

    QString path;
    std::optional<std::string> bytes;
};

Result<void> WriteWhole(const QString& path, const QByteArray& bytes, mode_t mode) {
    // The size is passed explicitly, so bytes after an embedded zero are kept.
    return WriteFileAtomically(path.toStdString(), std::string_view(bytes.constData(), bytes.size()), mode);
}

// "chmod +x": every execute bit on top of the mode the file has.
Result<void> MakeExecutable(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // Masking with 07777 keeps only permission bits before the execute bits are added. Example:
    // 0644 becomes 0755.
    if (::stat(name.constData(), &info) != 0 || ::chmod(name.constData(), (info.st_mode & 07777) | 0111) != 0)
        return Fail(QStringLiteral("cannot make %1 executable: %2")
                        .arg(path, QString::fromLocal8Bit(strerror(errno))));
    return {};
}

class SysVManager final : public ServiceManager {
public:
    // m_script's initialiser reads m_suse, which works because m_suse is declared before m_script,
    // so it is set first.
    explicit SysVManager(const LocalServiceHost& host)
        : m_host(host),
          m_suse(DetectSuSE(host.etcRoot)),
          m_script(host.initScriptPath.isEmpty() ? InitScriptPathFor(host.etcRoot, m_suse)
                                                 : host.initScriptPath) {}

    // Installed means only that the init script file exists; chkconfig is not asked.
    bool IsInstalled() const override { return QFileInfo::exists(m_script); }

    Result<void> Install() const override {
        if (QString problem = UnsafePathProblem(m_host.installationRoot); !problem.isEmpty())
            return Fail(problem);
        // The template path is the root followed by a relative "./data/..." part, for example
        // "/opt/zentrav/./data/ZentravService.rc.red".
        const QString templatePath =
            m_host.installationRoot + QLatin1String(m_suse ? kSuSETemplate : kRedHatTemplate);
        Result<std::string> templateText = ReadWholeFile(templatePath.toStdString());
        if (!templateText.ok()) return Failure(templateText.error());
        Result<QByteArray> script =
            InitScriptFromTemplate(QByteArray::fromStdString(templateText.value()), m_host.installationRoot);
        if (!script.ok()) return Failure(script.error());

        // The snapshot is taken before writing, so every later failure can put the old script
        // back.
        const PreviousFile previous(m_script);
        if (Result<void> written = WriteWhole(m_script, script.value(), 0755); !written.ok()) return written;
        if (Result<void> mode = MakeExecutable(m_script); !mode.ok()) {
            previous.Restore();
            return mode;
        }
        if (Result<QString> added = Chkconfig({QStringLiteral("--add"), QLatin1String(kServiceName)});
            !added.ok()) {
            previous.Restore();
            return Failure(added.error());
        }
        // SuSE's chkconfig takes "--set name 345"; the other form is "--level 345 name on".
        const QStringList levels =
            m_suse ? QStringList{QStringLiteral("--set"), QLatin1String(kServiceName), QStringLiteral("345")}
                   : QStringList{QStringLiteral("--level"), QStringLiteral("345"),
                                 QLatin1String(kServiceName), QStringLiteral("on")};
        if (Result<QString> enabled = Chkconfig(levels); !enabled.ok()) {
            // The chkconfig registration is removed only when no script existed before; an older
            // script keeps its registration.
            if (!previous.bytes) (void)Chkconfig({QStringLiteral("--del"), QLatin1String(kServiceName)});
            previous.Restore();
            return Failure(enabled.error());
        }
        return {};
    }

    Result<void> Uninstall() const override {
        // chkconfig runs first; if it fails, the script stays, so the service still counts as
        // installed.
        if (Result<QString> removed = Chkconfig({QStringLiteral("--del"), QLatin1String(kServiceName)});
            !removed.ok())
            return Failure(removed.error());
        QFile script(m_script);
        if (!script.remove())
            return Fail(QStringLiteral("cannot delete %1: %2").arg(m_script, script.errorString()));
        return {};
    }

    Result<void> RequestStop(int pid) const override {
        // Started by hand (no init script): the same SIGTERM the script sends.
        if (!IsInstalled()) return TerminateServiceProcess(m_host, pid);
        Result<QString> stopped =
            RunCommand(m_script, {QStringLiteral("stop")}, m_host.searchPath, m_host.stopLimit);
        if (!stopped.ok()) return Failure(stopped.error());
        return {};
    }

    Result<void> Start() const override {
        // Without the script there is nothing to run, so Start fails before any command.
        if (!IsInstalled()) return Fail(QStringLiteral("%1 does not exist").arg(m_script));
        Result<QString> started =
            RunCommand(m_script, {QStringLiteral("start")}, m_host.searchPath, kStartLimit);
        if (!started.ok()) return Failure(started.error());
        return {};
    }

private:
    Result<QString> Chkconfig(const QStringList& args) const {
        return RunCommand(QStringLiteral("chkconfig"), args, m_host.searchPath, kCommandLimit);
    }

    LocalServiceHost m_host;
    bool m_suse;
    QString m_script;
};

class SystemdManager final : public ServiceManager {
public:
    // The unit path is the unit directory, "/" and the unit name.
    explicit SystemdManager(const LocalServiceHost& host)
        : m_host(host), m_unitPath(host.unitDirectory + QLatin1Char('/') + QLatin1String(kUnitName)) {}

    bool IsInstalled() const override { return QFileInfo::exists(m_unitPath); }

    Result<void> Install() const override {
        const std::string license = m_host.installationRoot.toStdString() + std::string(paths::License);
        // The pid file always comes from the license here, even when host.pidFile is set.
        const QString pidFile = QString::fromStdString(ReadLicense(license).pidFile);
        Result<QByteArray> unit = SystemdUnitText(m_host.installationRoot, pidFile);
        if (!unit.ok()) return Failure(unit.error());

        const PreviousFile previous(m_unitPath);
        if (Result<void> written = WriteWhole(m_unitPath, unit.value(), 0644); !written.ok()) return written;
        Result<QString> step = Systemctl({QStringLiteral("daemon-reload")});
        // enable runs only after a successful daemon-reload; either failure leads to the same
        // rollback.
        if (step.ok()) step = Systemctl({QStringLiteral("enable"), QLatin1String(kUnitName)});
        if (!step.ok()) {
            previous.Restore();
            (void)Systemctl({QStringLiteral("daemon-reload")});
            return Failure(step.error());
        }
        return {};
    }

    Result<void> Uninstall() const override {
        // disable runs first; if it fails, the unit file stays and the service still counts as
        // installed.
        if (Result<QString> disabled = Systemctl({QStringLiteral("disable"), QLatin1String(kUnitName)});
            !disabled.ok())
            return Failure(disabled.error());
        QFile unit(m_unitPath);
        if (!unit.remove())
            return Fail(QStringLiteral("cannot delete %1: %2").arg(m_unitPath, unit.errorString()));
        // The reload comes after the unit file is removed, so that systemd drops the removed unit.
        if (Result<QString> reloaded = Systemctl({QStringLiteral("daemon-reload")}); !reloaded.ok())
            return Failure(reloaded.error());
        return {};
    }

    Result<void> RequestStop(int pid) const override {
        // Only a service that systemd started is stopped through it; one
        // started by hand gets the SIGTERM systemd would send.
        Result<QString> shown = Systemctl({QStringLiteral("show"), QStringLiteral("-p"),
                                           QStringLiteral("MainPID"), QLatin1String(kUnitName)});
        // When systemctl show fails or reports another MainPID, the process was not started by
        // systemd and gets the direct SIGTERM.
        if (!shown.ok() || MainPid(shown.value()) != pid) return TerminateServiceProcess(m_host, pid);
        Result<QString> stopped =
            RunCommand(QStringLiteral("systemctl"), {QStringLiteral("stop"), QLatin1String(kUnitName)},
                       m_host.searchPath, m_host.stopLimit);
        if (!stopped.ok()) return Failure(stopped.error());
        return {};
    }

    Result<void> Start() const override {
        if (!IsInstalled()) return Fail(QStringLiteral("%1 does not exist").arg(m_unitPath));
        Result<QString> started =
            RunCommand(QStringLiteral("systemctl"), {QStringLiteral("start"), QLatin1String(kUnitName)},
                       m_host.searchPath, kStartLimit);
        if (!started.ok()) return Failure(started.error());
        // The start job ends once the program runs; a service that ended at
        // once (a start error) is no longer active.
        Result<QString> active = Systemctl({QStringLiteral("is-active"), QLatin1String(kUnitName)});
        // is-active exits with a status other than 0 when the unit is not active, which RunCommand
        // turns into a failure.
        if (!active.ok()) return Failure(active.error());
        return {};
    }

private:
    Result<QString> Systemctl(const QStringList& args) const {
        return RunCommand(QStringLiteral("systemctl"), args, m_host.searchPath, kCommandLimit);
    }

    // "MainPID=1234" (0 when the unit has no running process).
    static int MainPid(const QString& output) {
        for (const QString& line : output.split(QLatin1Char('\n'))) {
            // mid(8) skips "MainPID=", and toInt gives 0 for text that is not a number.
            if (line.startsWith(QLatin1String("MainPID="))) return line.mid(8).trimmed().toInt();
        }
        return 0;
    }

    LocalServiceHost m_host;
    QString m_unitPath;
};

}  // namespace

Result<QString> RunCommand(const QString& program, const QStringList& args, const QString& searchPath,
                           std::chrono::milliseconds timeout) {
    // This line serves only the messages; the process is started from program and args.
    const QString line = program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
    // An absolute program is used as given. Otherwise it is looked up in the ':'-separated
    // directories of searchPath, and empty entries are skipped.
    const QString resolved =
        program.startsWith(QLatin1Char('/'))
            ? program
            : QStandardPaths::findExecutable(program, searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts));
    if (resolved.isEmpty())
        return Fail(QStringLiteral("%1: command not found in %2").arg(program, searchPath));

    QProcess process;
    process.setProgram(resolved);
    process.setArguments(args);
    // Merged channels put standard error into the output, so failure messages show it too.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Reading from the null device means a command that asks for input sees end of file instead of
    // waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child gets searchPath as its PATH, so commands it runs are found in the same
    // directories.
    environment.insert(QStringLiteral("PATH"), searchPath);
    process.setProcessEnvironment(environment);
    process.start();
    // Starting has its own limit of 10 s, separate from the run limit.
    if (!process.waitForStarted(10000))
        return Fail(QStringLiteral("cannot run %1: %2").arg(line, process.errorString()));
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        // A command that overruns is killed, then reaped for up to 5 s before the failure returns.
        process.kill();
        process.waitForFinished(5000);
        // The limit shows in seconds; for example, 15000 ms gives "15 s".
        return Fail(QStringLiteral("%1 did not finish within %2 s").arg(line).arg(timeout.count() / 1000.0));
    }
    const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
    // Checked before the exit code, which says nothing about a process ended by a signal.
    if (process.exitStatus() != QProcess::NormalExit)
        return Fail(QStringLiteral("%1 was ended by a signal").arg(line));
    if (process.exitCode() != 0) {
        QString text = QStringLiteral("%1 exited with status %2").arg(line).arg(process.exitCode());
        // At most the first three non-empty lines are added, for example "chkconfig --add
        // ZentravService exited with status 1: a / b / c".
        if (!output.isEmpty()) text += QStringLiteral(": ") + FirstLines(output, 3);
        return Fail(text);
    }
    // On success the trimmed output is the result; RequestStop reads MainPID from it.
    return output;
}

Result<void> TerminateServiceProcess(const LocalServiceHost& host, int pid) {
    const ServiceLookup found = LookUpService(host);
    // The lookup is repeated, so a pid that has ended or now belongs to another process is left
    // alone and counts as success.
    if (!found.Running() || found.pid != pid) return {};  // ended, or no longer the service
    // ESRCH means the process ended between the lookup and the signal, which also counts as
    // success.
    if (::kill(pid, SIGTERM) != 0 && errno != ESRCH)
        return Fail(QStringLiteral("cannot send SIGTERM to the service (%1): %2")
                        .arg(QString::fromStdString(found.detail), QString::fromLocal8Bit(strerror(errno))));
    return {};
}

std::unique_ptr<ServiceManager> MakeSysVManager(const LocalServiceHost& host) {
    return std::make_unique<SysVManager>(host);
}

std::unique_ptr<ServiceManager> MakeSystemdManager(const LocalServiceHost& host) {
    return std::make_unique<SystemdManager>(host);
}

}  // namespace zentrav::console
