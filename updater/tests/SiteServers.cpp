/*
 * Runs loopback test servers as child processes. ChildServer owns a QProcess, discards its output
 * and polls the port until it accepts a connection. HttpSite serves its temporary directory over
 * HTTP, or over HTTPS through an inline python3 script. ForwardProxy writes a tinyproxy config
 * into its temporary directory and reads back the proxy's log. The destructor stops any process
 * still running, so a server goes away when its object is destroyed.
 */
#include "SiteServers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QThread>

#include "TempRoot.h"

namespace zentrav::updater::testing {
namespace {

// Makes one connect attempt and waits up to 200 ms. The socket is closed when it leaves scope, so
// each poll opens and drops a single connection.
bool Accepts(int port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    return socket.waitForConnected(200);
}

// Parent folders are created first so nested relative paths work. A failed open is ignored and
// leaves the file absent.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

}  // namespace

// A process that is not running is skipped. Otherwise terminate is tried for 3 s, then kill with a
// further 3 s wait.
ChildServer::~ChildServer() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool ChildServer::Start(const QString& program, const QStringList& arguments, int port) {
    m_port = port;
    // Both streams go to the null device, so output nobody reads cannot fill a pipe and stall the
    // server.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(5000)) return false;
    // Waits up to 10 s for the port, polling every 50 ms. A child that exits early makes Start
    // return false at once instead of waiting out the deadline.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_process.state() != QProcess::Running) return false;
        if (Accepts(port)) return true;
        QThread::msleep(50);
    }
    return false;
}

HttpSite::HttpSite() {
    const int port = zentrav::testing::FreePort();
    Start(
        QStringLiteral("python3"),
        {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port), QStringLiteral("--bind"),
         QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), m_dir.path()},
        port);
}

HttpSite::HttpSite(const QString& certificateFile, const QString& keyFile) : m_tls(true) {
    // http.server has no TLS switch; wrap its socket. The handshake runs in
    // the request's thread so a stalled client cannot block the others.
    const QString script = QStringLiteral(
        "import functools, http.server, ssl, sys\n"
        "port, root, cert, key = sys.argv[1:]\n"
        "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)\n"
        "server = http.server.ThreadingHTTPServer(('127.0.0.1', int(port)), handler)\n"
        "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "context.load_cert_chain(cert, key)\n"
        "server.socket = context.wrap_socket(server.socket, server_side=True, "
        "do_handshake_on_connect=False)\n"
        "server.serve_forever()\n");
    // The arguments after the script reach it as sys.argv[1:], in exactly the order port, root,
    // cert, key that it unpacks.
    const int port = zentrav::testing::FreePort();
    Start(QStringLiteral("python3"),
          {QStringLiteral("-c"), script, QString::number(port), m_dir.path(), certificateFile, keyFile},
          port);
}

QString HttpSite::Address() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(Port());
}

void HttpSite::Put(const QString& relative, const QByteArray& bytes) const {
    WriteAll(m_dir.filePath(relative), bytes);
}

// A failed removal, for example of a file that does not exist, is ignored.
void HttpSite::Remove(const QString& relative) const { QFile::remove(m_dir.filePath(relative)); }

ForwardProxy::ForwardProxy() {
    const int port = zentrav::testing::FreePort();
    const QString config = m_dir.filePath(QStringLiteral("tinyproxy.conf"));
    // Listen and Allow keep the proxy on loopback. LogFile and PidFile point into the temporary
    // directory, so Log can read what was forwarded.
    WriteAll(config,
             QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nLogFile \"%2\"\nLogLevel Info\n"
                            "PidFile \"%3\"\nMaxClients 20\nAllow 127.0.0.1\n")
                 .arg(port)
                 .arg(m_dir.filePath(QStringLiteral("tinyproxy.log")), m_dir.filePath(QStringLiteral("pid")))
                 .toUtf8());
    // The -d flag keeps tinyproxy in the foreground, so QProcess tracks the serving process itself
    // and can stop it.
    Start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), config}, port);
}

QByteArray ForwardProxy::Log() const {
    QFile file(m_dir.filePath(QStringLiteral("tinyproxy.log")));
    // A log that is missing or unreadable yields empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace zentrav::updater::testing
