// The updater's work, without a window: the version check, the download run
// and the restart of the console. The windows call Start* and show what the
// signals report.
//
// Check: GET latest.txt; with PelnorPublicKey set, also latest.txt.sig, and
// refuse the release unless the signature is valid and latest.txt gives
// both programs' sizes and hashes; store it (CR LF made LF) as
// ./data/latest.txt, only then store the proxy setting, compare with
// ./data/now.txt.
// Update: download every chosen program (service first) into a file beside
// the programs, stopping as soon as more than the published size (or
// DownloadLimitWithoutSize) arrives; check each against the published size
// and hash, then install them all; any failure installs nothing (or puts
// back what was installed). A successful run replaces now.txt by
// latest.txt, also when only one program was chosen.
//
// The session uses one Fetcher it does not own; one operation at a time.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTemporaryFile>
#include <memory>
#include <string>
#include <vector>

#include "updater/Fetcher.h"
#include "updater/Installer.h"
#include "updater/Versions.h"

namespace zentrav::updater {

// Largest program download when latest.txt gives no size.
inline constexpr qint64 DownloadLimitWithoutSize = qint64{512} * 1024 * 1024;
// latest.txt and its signature are small; anything larger is refused.
inline constexpr qint64 VersionFileLimit = 1024 * 1024;
inline constexpr qint64 SignatureFileLimit = 4096;

enum class UpdateMode { None, ConsoleOnly, ServiceOnly, Both };
[[nodiscard]] UpdateMode ModeFromChoice(bool console, bool service);

enum class RunOutcome { Installed, DownloadFailed, VerifyFailed, InstallFailed };

struct RunResult {
    RunOutcome outcome = RunOutcome::Installed;
    Program program = Program::Console;  // the program that failed
    VerifyError verifyError = VerifyError::None;
    QString detail;  // technical detail (HTTP or file system error)
};

// What a check needs from the window's proxy fields.
struct ProxyFields {
    bool use = false;
    QString host;
    QString port;  // as typed; must be a port number when use is set
};

class UpdateSession : public QObject {
    Q_OBJECT
    enum class Step { Idle, Check, Signature, Download };

public:
    // root ends with "/".
    UpdateSession(std::string root, Fetcher& fetcher, QObject* parent = nullptr);

    [[nodiscard]] const std::string& Root() const { return m_root; }
    // PelnorProxy from ./data/license; without it: not used, port "8080".
    [[nodiscard]] ProxyFields StoredProxy() const;

    [[nodiscard]] bool Busy() const { return m_step != Step::Idle; }
    // Ends with CheckFinished.
    void StartCheck(const ProxyFields& proxy);
    // Ends with UpdateFinished. False (nothing starts, no signal) for a mode
    // of None, without a successful check, or while busy.
    [[nodiscard]] bool StartUpdate(UpdateMode mode);
    // Starts the installation root's "./ZentravAS-Start" detached, without a
    // shell. False when it could not be started.
    bool StartConsole() const;

signals:
    void CheckFinished(const zentrav::updater::CheckResult& result, const QString& detail);
    void DownloadStarted(zentrav::updater::Program program);
    // A download's size: what the site announces, or else what latest.txt
    // publishes for the program (0: unknown); then the bytes so far.
    void Begin(qint64 total);
    void Work(qint64 count);
    void UpdateFinished(const zentrav::updater::RunResult& result);

private:
    void OnFetched(FetchStatus status, const QByteArray& body, const QString& error);
    void CheckSignature(FetchStatus status, const QByteArray& signature, const QString& error);
    void FinishCheck(const QByteArray& body);
    void DownloadNext();
    void FinishDownload(FetchStatus status, const QString& error);
    void InstallAll();
    void EndUpdate(const RunResult& result);

    std::string m_root;
    Fetcher& m_fetcher;
    Step m_step = Step::Idle;
    ProxyFields m_checkProxy;
    bool m_checked = false;
    Versions m_latest;
    std::string m_publicKey;  // PelnorPublicKey when the check started
    QByteArray m_latestBody;  // latest.txt as served, while its signature is fetched
    std::vector<Program> m_pending;
    std::unique_ptr<QTemporaryFile> m_download;  // the program being downloaded
    qint64 m_publishedSize = 0;                  // its size in latest.txt, 0 when none
    std::vector<std::pair<Program, std::unique_ptr<QTemporaryFile>>> m_downloaded;
};

}  // namespace zentrav::updater
