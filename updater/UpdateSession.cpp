#include "UpdateSession.h"

#include <QProcess>
#include <optional>

#include "records.h"

namespace zentrav::updater {
namespace {

constexpr auto LatestSitePath = "/ZentravAS/latest.txt";

std::string_view View(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace

UpdateMode ModeFromChoice(bool console, bool service) {
    if (console && service) return UpdateMode::Both;
    if (console) return UpdateMode::ConsoleOnly;
    if (service) return UpdateMode::ServiceOnly;
    return UpdateMode::None;
}

UpdateSession::UpdateSession(std::string root, Fetcher& fetcher, QObject* parent)
    : QObject(parent), m_root(std::move(root)), m_fetcher(fetcher) {
    connect(&m_fetcher, &Fetcher::Begin, this, &UpdateSession::Begin);
    connect(&m_fetcher, &Fetcher::Work, this, &UpdateSession::Work);
    connect(&m_fetcher, &Fetcher::Finished, this, &UpdateSession::OnFetched);
}

ProxyFields UpdateSession::StoredProxy() const {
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
    if (Busy()) return;
    ProxySetting setting;
    if (proxy.use) {
        bool isNumber = false;
        const ushort port = proxy.port.trimmed().toUShort(&isNumber);
        if (!isNumber || port == 0) {
            emit CheckFinished({}, QStringLiteral("proxy port is not a number: ") + proxy.port);
            return;
        }
        setting = {true, proxy.host.trimmed(), port};
    }
    m_checkProxy = {proxy.use, setting.host, QString::number(setting.port)};
    m_checked = false;
    m_fetcher.SetProxy(setting);
    m_step = Step::Check;
    m_fetcher.Get(QString::fromLatin1(LatestSitePath));
}

void UpdateSession::OnFetched(bool ok, const QByteArray& body, const QString& error) {
    switch (m_step) {
        case Step::Check:
            FinishCheck(ok, body, error);
            break;
        case Step::Download:
            FinishDownload(ok, body, error);
            break;
        case Step::Idle:
            break;
    }
}

void UpdateSession::FinishCheck(bool ok, const QByteArray& body, const QString& error) {
    m_step = Step::Idle;
    if (!ok) {
        emit CheckFinished({}, error);
        return;
    }
    const std::string latest = NormaliseLineEnds(View(body));
    if (FileResult saved = WriteFileAtomically(m_root + std::string(paths::LatestVersions), latest);
        !saved.ok) {
        emit CheckFinished({}, QString::fromStdString(saved.error));
        return;
    }
    // Only a proxy that just worked is remembered.
    const std::optional<std::string> proxyValue =
        m_checkProxy.use
            ? std::optional((m_checkProxy.host + QLatin1Char(':') + m_checkProxy.port).toStdString())
            : std::nullopt;
    if (FileResult stored =
            WriteLicenseValue(m_root + std::string(paths::License), "PelnorProxy", proxyValue);
        !stored.ok) {
        emit CheckFinished({}, QString::fromStdString(stored.error));
        return;
    }
    m_latest = ParseVersions(latest);
    const Versions installed = ReadVersionFile(m_root + std::string(paths::NowVersions));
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
            m_pending = {Program::Service, Program::Console};
            break;
    }
    m_downloaded.clear();
    m_step = Step::Download;
    DownloadNext();
    return true;
}

void UpdateSession::DownloadNext() {
    if (m_pending.empty()) {
        InstallAll();
        return;
    }
    const Program program = m_pending.front();
    emit DownloadStarted(program);
    m_fetcher.Get(QString::fromLatin1(SitePath(program)));
}

void UpdateSession::FinishDownload(bool ok, const QByteArray& body, const QString& error) {
    const Program program = m_pending.front();
    m_pending.erase(m_pending.begin());
    if (!ok) {
        EndUpdate({RunOutcome::DownloadFailed, program, VerifyError::None, error});
        return;
    }
    const bool console = program == Program::Console;
    const VerifyError verified =
        VerifyDownload(View(body), console ? m_latest.consoleSize : m_latest.serviceSize,
                       console ? m_latest.consoleSha256 : m_latest.serviceSha256);
    if (verified != VerifyError::None) {
        EndUpdate({RunOutcome::VerifyFailed, program, verified, {}});
        return;
    }
    m_downloaded.emplace_back(program, body);
    DownloadNext();
}

void UpdateSession::InstallAll() {
    Installer installer(m_root);
    for (const auto& [program, bytes] : m_downloaded) {
        if (FileResult installed = installer.Install(program, View(bytes)); !installed.ok) {
            installer.RollBack();
            EndUpdate({RunOutcome::InstallFailed, program, VerifyError::None,
                       QString::fromStdString(installed.error)});
            return;
        }
    }
    if (FileResult recorded = installer.RecordVersions(); !recorded.ok) {
        installer.RollBack();
        EndUpdate({RunOutcome::InstallFailed, m_downloaded.back().first, VerifyError::None,
                   QString::fromStdString(recorded.error)});
        return;
    }
    // latest.txt is now.txt: a further update needs a new check.
    m_checked = false;
    EndUpdate({});
}

void UpdateSession::EndUpdate(const RunResult& result) {
    m_step = Step::Idle;
    m_pending.clear();
    m_downloaded.clear();
    emit UpdateFinished(result);
}

bool UpdateSession::StartConsole() const {
    const QString root = QString::fromStdString(m_root);
    return QProcess::startDetached(root + QStringLiteral("./ZentravAS-Start"), {}, root);
}

}  // namespace zentrav::updater
