#include "ServiceStandIns.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <stdexcept>

// Passed to posix_spawn so the shell inherits the test's environment.
extern char** environ;

namespace zentrav::console::testing {

StandInProcess::StandInProcess(const QString& directory, const QString& name, OnTerm onTerm,
                               const QString& pidFile) {
    // A program already at the path is reused rather than recopied.
    const QString program = directory + QLatin1Char('/') + name;
    if (!QFile::exists(program) && !QFile::copy(QStringLiteral("/bin/sleep"), program))
        throw std::runtime_error("cannot copy /bin/sleep");
    const QByteArray path = QFile::encodeName(program);
    const QByteArray pidPath = QFile::encodeName(pidFile);
    // An ignored signal stays ignored across exec: the shell ignores SIGTERM
    // and becomes the stand-in. So does descriptor 9 and the lock on it; the
    // shell's pid is the stand-in's.
    QByteArray script = "exec \"$0\" 300";
    if (!pidFile.isEmpty())
        script = "exec 9>>\"$1\" && flock -n 9 && printf '%s\\nZentravService\\n' $$ >\"$1\" && " + script;
    // The trap goes first so SIGTERM is ignored before exec and stays ignored in sleep.
    if (onTerm == OnTerm::Ignore) script = "trap '' TERM; " + script;
    // "$0" is the program path and "$1" the pid file, so exec "$0" 300 sleeps 300 seconds under
    // the chosen name.
    char* argv[] = {const_cast<char*>("sh"),
                    const_cast<char*>("-c"),
                    const_cast<char*>(script.constData()),
                    const_cast<char*>(path.constData()),
                    const_cast<char*>(pidPath.constData()),
                    nullptr};
    if (::posix_spawn(&m_pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error("spawn");
    // Until the shell has become the stand-in, its comm is "sh".
    const QString comm = QStringLiteral("/proc/%1/comm").arg(m_pid);
    for (QDeadlineTimer deadline(5000); !deadline.hasExpired(); QThread::msleep(5)) {
        QFile file(comm);
        // The kernel keeps at most 15 characters of comm, so longer names are compared by their
        // first 15.
        if (file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == name.left(15).toUtf8()) return;
    }
    throw std::runtime_error("stand-in did not start");
}

StandInProcess::~StandInProcess() {
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool StandInProcess::WaitEnded(int milliseconds) {
    // Polls every 10 ms with WNOHANG and checks the deadline after each try, so even a timeout of
    // 0 makes one attempt.
    for (QDeadlineTimer deadline(milliseconds); !m_reaped; QThread::msleep(10)) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) m_reaped = true;
        if (deadline.hasExpired()) break;
    }
    return m_reaped;
}

ProcView::ProcView() {
    if (!m_dir.isValid()) throw std::runtime_error("temp dir");
}

void ProcView::Show(pid_t pid) const {
    // The link is named by the bare pid, as a /proc entry would be.
    QFile::link(QStringLiteral("/proc/%1").arg(pid), m_dir.path() + QStringLiteral("/%1").arg(pid));
}

RecordingCommands::RecordingCommands() {
    if (!m_dir.isValid()) throw std::runtime_error("temp dir");
}

QString RecordingCommands::SearchPath() const {
    return m_dir.path() + QLatin1Char(':') + qEnvironmentVariable("PATH");
}

void RecordingCommands::Add(const QString& name) const {
    const QString path = m_dir.path() + QLatin1Char('/') + name;
    // $* joins the arguments with IFS's first character, the tab. For example, "systemctl start x"
    // logs systemctl<tab>start<tab>x and answers from the systemctl.start.* files.
    WriteText(path, QByteArray("#!/bin/sh\n"
                               "dir=$(dirname \"$0\"); name=$(basename \"$0\")\n"
                               "tab=$(printf '\\t')\n"
                               "(IFS=$tab; echo \"$name$tab$*\") >>\"$dir/calls\"\n"
                               "base=\"$dir/$name.$1\"\n"
                               "[ -f \"$base.reply\" ] && cat \"$base.reply\"\n"
                               "[ -f \"$base.do\" ] && sh \"$base.do\"\n"
                               "[ -f \"$base.status\" ] && exit \"$(cat \"$base.status\")\"\n"
                               "exit 0\n"));
    // Execute bits make the script runnable through the search path.
    QFile::setPermissions(path,
                          QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

void RecordingCommands::Answer(const QString& name, const QString& firstArg, int status, const QString& reply,
                               const QString& action) const {
    // The status file is always written, even for 0; reply and action only when given.
    const QString base = m_dir.path() + QLatin1Char('/') + name + QLatin1Char('.') + firstArg;
    WriteText(base + QStringLiteral(".status"), QByteArray::number(status));
    if (!reply.isEmpty()) WriteText(base + QStringLiteral(".reply"), reply.toUtf8());
    if (!action.isEmpty()) WriteText(base + QStringLiteral(".do"), action.toUtf8());
}

std::vector<QStringList> RecordingCommands::Calls() const {
    std::vector<QStringList> calls;
    // A missing calls file reads as empty, giving no calls. Empty lines, including the one after
    // the final newline, are skipped.
    for (const QByteArray& line : ReadText(m_dir.path() + QStringLiteral("/calls")).split('\n')) {
        if (!line.isEmpty()) calls.push_back(QString::fromUtf8(line).split(QLatin1Char('\t')));
    }
    return calls;
}

void WriteText(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Fails on a short write as well as on open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray ReadText(const QString& path) {
    QFile file(path);
    // An unreadable file gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace zentrav::console::testing
