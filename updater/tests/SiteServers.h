// Real servers on loopback for the updater's window tests: a download site
// (python3 -m http.server over a temp dir) and a forwarding proxy
// (tinyproxy with its own config and log). Each runs as a child process,
// started on a free port and stopped when the object dies.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zentrav::updater::testing {

class ChildServer {
public:
    ChildServer() = default;
    ~ChildServer();
    ChildServer(const ChildServer&) = delete;
    ChildServer& operator=(const ChildServer&) = delete;

    [[nodiscard]] bool Running() const { return m_process.state() == QProcess::Running; }
    [[nodiscard]] int Port() const { return m_port; }

protected:
    // Starts the program and waits (up to 10 s) until the port accepts.
    bool Start(const QString& program, const QStringList& arguments, int port);

    QTemporaryDir m_dir;

private:
    QProcess m_process;
    int m_port = 0;
};

class HttpSite : public ChildServer {
public:
    HttpSite();
    // HTTPS with the given PEM certificate and key.
    HttpSite(const QString& certificateFile, const QString& keyFile);
    // "http://127.0.0.1:port" or "https://..."
    [[nodiscard]] QString Address() const;
    // Puts a file under the served dir ("ZentravAS/latest.txt").
    void Put(const QString& relative, const QByteArray& bytes) const;
    void Remove(const QString& relative) const;

private:
    bool m_tls = false;
};

class ForwardProxy : public ChildServer {
public:
    ForwardProxy();
    // What tinyproxy logged so far (one line per forwarded request).
    [[nodiscard]] QByteArray Log() const;
};

}  // namespace zentrav::updater::testing
