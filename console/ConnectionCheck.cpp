/*
 * Tests whether a mail server can be reached, using the texts from the settings form. It checks
 * the server name and ports, and fills MailSettings, with the POP fields only when POP before SMTP
 * is on. It runs MailClient::CheckConnection with the same time limit for both timeouts and
 * returns a success flag with a Japanese message.
 */
#include "console/ConnectionCheck.h"

#include <chrono>

#include "core/jcode.h"
#include "mail/MailClient.h"

namespace zentrav::console {
namespace {

std::string Bytes(const QString& text) { return text.toUtf8().toStdString(); }

ConnectionCheckOutcome Failed(const QString& why) {
    return {false, QStringLiteral("接続できません。 \r\n") + why};
}

// A port as the service would use it, or 0.
int PortOf(const QString& text) {
    // The text is trimmed first, so " 25 " gives 25. "0", "70000" and "abc" all give 0.
    bool ok = false;
    const uint port = text.trimmed().toUInt(&ok);
    return ok && port >= 1 && port <= 65535 ? static_cast<int>(port) : 0;
}

}  // namespace

ConnectionCheckOutcome RunConnectionCheck(const ConnectionCheckRequest& request) {
    if (request.smtpServer.isEmpty()) return {false, QStringLiteral("サーバ名なし。")};
    service::MailSettings settings;
    settings.smtpHost = Bytes(request.smtpServer.trimmed());
    settings.smtpPort = PortOf(request.smtpPort);
    if (settings.smtpPort == 0)
        return Failed(QStringLiteral("ポート番号が正しくありません: ") + request.smtpPort);
    settings.popBeforeSmtp = request.popBeforeSmtp;
    if (request.popBeforeSmtp) {
        settings.popHost = Bytes(request.popServer.trimmed());
        settings.popPort = PortOf(request.popPort);
        if (settings.popPort == 0)
            return Failed(QStringLiteral("ポート番号が正しくありません: ") + request.popPort);
        settings.popUser = Bytes(request.popUser);
        settings.popPassword = Bytes(request.popPassword);
    }
    const std::chrono::milliseconds limit(ConnectionCheckLimitMs);
    service::MailClient client(Bytes(request.ownHostName), service::MailTimeouts{limit, limit});
    const Status result = client.CheckConnection(settings);
    if (result) return {true, QStringLiteral("接続できます。")};
    // The mail code's texts are EUC-JP or ASCII.
    return Failed(QString::fromUtf8(EucToUtf8(result.error())));
}

}  // namespace zentrav::console
