/*
 * Runs an update in two phases over one Fetcher, with m_step routing each Finished to the right
 * handler. A check fetches latest.txt and, when the license holds a public key, its signature. It
 * then saves the file, remembers the proxy and compares the result with the installed versions. An
 * update is allowed only after a successful check. It downloads each chosen program into a
 * temporary file beside the programs and verifies it against the published size and hash. All
 * programs are installed only after every download passed. Any failure ends the run through
 * EndUpdate with a RunResult, and a failed install is rolled back.
 */
#include "updater/UpdateSession.h"

#include <QProcess>
#include <optional>
#include <utility>

#include "core/records.h"

namespace zentrav::updater {
namespace {

constexpr auto LatestSitePath = "/ZentravAS/latest.txt";
constexpr auto SignatureSitePath = "/ZentravAS/latest.txt.sig";

std::string_view View(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace

// Maps the two check boxes to a mode, e.g. only the console box gives ConsoleOnly, and neither box
// gives None.
UpdateMode ModeFromChoice(bool console, bool service) {
    if (console && service) return UpdateMode::Both;
    if (console) return UpdateMode::ConsoleOnly;
    if (service) return UpdateMode::ServiceOnly;
    return UpdateMode::None;
}

UpdateSession::UpdateSession(std::string root, Fetcher& fetcher, QObject* parent)
    : QObject(parent), m_root(std::move(root)), m_fetcher(fetcher) {
    // A site that sends a program without its length still has it published.
    connect(&m_fetcher, &Fetcher::Begin, this, [this](qint64 total) {
        // During a download, a reported total of 0 is replaced by the published size. For example,
        // no length from the site and a published 1234 gives Begin(1234). Totals during a check
        // pass through unchanged.
        emit Begin(total > 0 || m_step != Step::Download ? total : m_publishedSize);
    });
    connect(&m_fetcher, &Fetcher::Work, this, &UpdateSession::Work);
    connect(&m_fetcher, &Fetcher::Finished, this, &UpdateSession::OnFetched);
}

ProxyFields UpdateSession::StoredProxy() const {
    // The port defaults to 8080 when no proxy is stored. A stored value is split at the first
    // colon, e.g. "gate:3128" gives host "gate" and port "3128". Without a colon, the whole value
    // is the host and the port is empty.
    ProxyFields fields{false, {}, QStringLiteral("8080")};
    const LicenseSettings license = ReadLicense(m_root + std::string(paths::License));
    if (!license.pelnorProxy) return fields;
    const QString value = QString::fromStdString(*license.pelnorProxy);
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    fields.use = true;
    fields.host = colon < 0 ? value : value.left(colon);
    fields.port = colon < 0 ? QString() : value.mid(colon + 1);
    return fields;
}

void UpdateSession::StartCheck(const ProxyFields& proxy) {
    // A check started while another runs is dropped without a CheckFinished.
    if (Busy()) return;
    ProxySetting setting;
    if (proxy.use) {
        bool isNumber = false;
        // toUShort fails above 65535 and 0 is refused too, so a used port is 1 to 65535; e.g. "
        // 3128 " passes as 3128.
        const ushort port = proxy.port.trimmed().toUShort(&isNumber);
        if (!isNumber || port == 0) {
            emit CheckFinished({}, QStringLiteral("proxy port is not a number: ") + proxy.port);
            return;
        }
        setting = {true, proxy.host.trimmed(), port};
    }
    // Keeps the proxy as used, with the port in canonical form ("03128" becomes "3128"), for
    // FinishCheck to store after success.
    m_checkProxy = {proxy.use, setting.host, QString::number(setting.port)};
    // Clearing the flag makes StartUpdate refuse until this check succeeds.
    m_checked = false;
    // Re-read on every check; an empty key means the signature is neither fetched nor checked.
    m_publicKey = ReadLicense(m_root + std::string(paths::License)).pelnorPublicKey;
    if (!m_publicKey.empty() && !IsReleasePublicKey(m_publicKey)) {
        // A damaged key never falls back to unchecked updates.
        CheckResult refused;
        refused.refusal = ReleaseRefusal::BadPublicKey;
        emit CheckFinished(refused, QStringLiteral("PelnorPublicKey is not an Ed25519 public key"));
        return;
    }
    m_fetcher.SetProxy(setting);
    m_step = Step::Check;
    m_fetcher.Get(QString::fromLatin1(LatestSitePath), VersionFileLimit);
}

void UpdateSession::OnFetched(FetchStatus status, const QByteArray& body, const QString& error) {
    switch (m_step) {
        case Step::Check:
            // A fetch failure ends the check with the fetcher's error text.
            if (status != FetchStatus::Ok) {
                m_step = Step::Idle;
                emit CheckFinished({}, error);
            } else if (m_publicKey.empty()) {
                FinishCheck(body);
            } else {
                // Held until the signature arrives, because the signature covers these exact
                // bytes.
                m_latestBody = body;
                m_step = Step::Signature;
                m_fetcher.Get(QString::fromLatin1(SignatureSitePath), SignatureFileLimit);
            }
            break;
        case Step::Signature:
            CheckSignature(status, body, error);
            break;
        case Step::Download:
            FinishDownload(status, error);
            break;
        // A Finished with no step in progress is ignored.
        case Step::Idle:
            break;
    }
}

void UpdateSession::CheckSignature(FetchStatus status, const QByteArray& signature, const QString& error) {
    // exchange empties m_latestBody on every path, so no old body is left for a later check.
    const QByteArray latest = std::exchange(m_latestBody, {});
    auto refuse = [this](ReleaseRefusal refusal, const QString& detail) {
        m_step = Step::Idle;
        CheckResult result;
        result.refusal = refusal;
        emit CheckFinished(result, detail);
    };
    if (status != FetchStatus::Ok) {
        refuse(ReleaseRefusal::SignatureMissing, error);
        return;
    }
    // Verified on the raw bytes as fetched, before line ends are normalised.
    if (const ReleaseRefusal refusal = VerifyReleaseSignature(m_publicKey, View(latest), View(signature));
        refusal != ReleaseRefusal::None) {
        refuse(refusal, {});
        return;
    }
    // The signature vouches for the programs only through their sizes and
    // hashes, so a signed file must give them.
    const Versions published = ParseVersions(NormaliseLineEnds(View(latest)));
    // Both programs need a digest, even when only one of them will be updated.
    if (!HasDigest(published.consoleSize, published.consoleSha256) ||
        !HasDigest(published.serviceSize, published.serviceSha256)) {
        refuse(ReleaseRefusal::DigestMissing, {});
        return;
    }
    FinishCheck(latest);
}

void UpdateSession::FinishCheck(const QByteArray& body) {
    m_step = Step::Idle;
    // Line ends are normalised before saving, so the stored file and m_latest come from the same
    // text.
    const std::string latest = NormaliseLineEnds(View(body));
    if (const Status saved = WriteFileAtomically(m_root + std::string(paths::LatestVersions), latest);
        !saved.ok()) {
        emit CheckFinished({}, QString::fromStdString(saved.error()));
        return;
    }
    // Only a proxy that just worked is remembered.
    const std::optional<std::string> proxyValue =
        m_checkProxy.use
            ? std::optional((m_checkProxy.host + QLatin1Char(':') + m_checkProxy.port).toStdString())
            : std::nullopt;
    // Without a proxy, the value is written as nullopt.
    if (Status stored = WriteLicenseValue(m_root + std::string(paths::License), "PelnorProxy", proxyValue);
        !stored) {
        emit CheckFinished({}, QString::fromStdString(stored.error()));
        return;
    }
    m_latest = ParseVersions(latest);
    const Versions installed = ReadVersionFile(m_root + std::string(paths::NowVersions));
    // Set only after both writes succeed, so a failed save leaves updates disabled.
    m_checked = true;
    emit CheckFinished(CompareVersions(installed, m_latest), {});
}

bool UpdateSession::StartUpdate(UpdateMode mode) {
    if (Busy() || !m_checked) return false;
    switch (mode) {
        case UpdateMode::None:
            return false;
        case UpdateMode::ConsoleOnly:
            m_pending = {Program::Console};
            break;
        case UpdateMode::ServiceOnly:
            m_pending = {Program::Service};
            break;
        case UpdateMode::Both:
            // The service is downloaded and installed before the console.
            m_pending = {Program::Service, Program::Console};
            break;
    }
    m_downloaded.clear();
    m_step = Step::Download;
    DownloadNext();
    return true;
}

void UpdateSession::DownloadNext() {
    // An empty queue means every chosen program has been downloaded and verified.
    if (m_pending.empty()) {
        InstallAll();
        return;
    }
    const Program program = m_pending.front();
    const bool console = program == Program::Console;
    // An unusable published size fails before anything is fetched; an absent size is allowed.
    const PublishedSize size = ParsePublishedSize(console ? m_latest.consoleSize : m_latest.serviceSize);
    if (!size.valid) {
        EndUpdate({RunOutcome::VerifyFailed, program, VerifyError::BadPublishedSize, {}});
        return;
    }
    // Beside the programs, so that installing is a rename on one file system.
    m_download = std::make_unique<QTemporaryFile>(QString::fromStdString(m_root + "temp-XXXXXX"));
    if (!m_download->open()) {
        EndUpdate({RunOutcome::InstallFailed, program, VerifyError::None,
                   QStringLiteral("cannot create the download file in ") + QString::fromStdString(m_root) +
                       QStringLiteral(": ") + m_download->errorString()});
        return;
    }
    // Used by the Begin handler set up in the constructor; 0 when no size is published.
    m_publishedSize = size.present ? static_cast<qint64>(size.bytes) : 0;
    emit DownloadStarted(program);
    // With a published size, the fetch is limited to exactly that many bytes; otherwise it is
    // limited to DownloadLimitWithoutSize. The body is written straight into the temporary file.
    m_fetcher.Get(QString::fromLatin1(SitePath(program)),
                  size.present ? static_cast<qint64>(size.bytes) : DownloadLimitWithoutSize,
                  m_download.get());
}

void UpdateSession::FinishDownload(FetchStatus status, const QString& error) {
    // The front entry is the program whose download just finished, and it leaves the queue
    // whatever the outcome.
    const Program program = m_pending.front();
    m_pending.erase(m_pending.begin());
    std::unique_ptr<QTemporaryFile> file = std::move(m_download);
    const bool console = program == Program::Console;
    const std::string& size = console ? m_latest.consoleSize : m_latest.serviceSize;
    // The limit was the published size, so exceeding it counts as a size mismatch. Without a
    // published size, TooLarge is reported as a download failure.
    if (status == FetchStatus::TooLarge && ParsePublishedSize(size).present) {
        EndUpdate({RunOutcome::VerifyFailed, program, VerifyError::SizeMismatch, error});
        return;
    }
    // Flush must succeed so that the bytes are in the file before it is verified by name. A flush
    // error reports the file's own error text.
    if (status != FetchStatus::Ok || !file->flush()) {
        EndUpdate({RunOutcome::DownloadFailed, program, VerifyError::None,
                   status == FetchStatus::Ok ? file->errorString() : error});
        return;
    }
    file->close();
    const VerifyError verified = VerifyDownloadedFile(
        file->fileName().toStdString(), size, console ? m_latest.consoleSha256 : m_latest.serviceSha256);
    if (verified != VerifyError::None) {
        EndUpdate({RunOutcome::VerifyFailed, program, verified, {}});
        return;
    }
    // Keeping the QTemporaryFile object alive keeps the verified file on disk until InstallAll.
    m_downloaded.emplace_back(program, std::move(file));
    DownloadNext();
}

void UpdateSession::InstallAll() {
    Installer installer(m_root);
    for (const auto& [program, file] : m_downloaded) {
        // Installation stops at the first failure and rolls back every program already replaced.
        if (Status installed = installer.InstallFile(program, file->fileName().toStdString()); !installed) {
            installer.RollBack();
            EndUpdate({RunOutcome::InstallFailed, program, VerifyError::None,
                       QString::fromStdString(installed.error())});
            return;
        }
    }
    if (Status recorded = installer.RecordVersions(); !recorded) {
        installer.RollBack();
        // This failure is reported against the last downloaded program.
        EndUpdate({RunOutcome::InstallFailed, m_downloaded.back().first, VerifyError::None,
                   QString::fromStdString(recorded.error())});
        return;
    }
    // latest.txt is now.txt: a further update needs a new check.
    m_checked = false;
    EndUpdate({});
}

void UpdateSession::EndUpdate(const RunResult& result) {
    m_step = Step::Idle;
    m_pending.clear();
    m_download.reset();
    m_downloaded.clear();  // removes the download files that were not installed
    emit UpdateFinished(result);
}

bool UpdateSession::StartConsole() const {
    const QString root = QString::fromStdString(m_root);
    // Starts the console's start program detached, with the root as working directory, so it
    // outlives this process.
    return QProcess::startDetached(root + QStringLiteral("./ZentravAS-Start"), {}, root);
}

}  // namespace zentrav::updater
