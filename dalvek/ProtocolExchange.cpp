#include "dalvek/ProtocolExchange.h"

#include "core/WholeNumber.h"
#include "protocol/AdminClient.h"
#include "protocol/ServerEntry.h"

namespace zentrav::utility {

namespace {

int PortNumber(const std::string& text) {
    const std::int64_t port = WholeNumberOr(text, 0);
    return port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
}

}  // namespace

ProtocolExchange::ProtocolExchange(const std::string& server, const std::string& port,
                                   const std::string& ownHostName, std::chrono::milliseconds timeLimit) {
    // Not probed yet: the Windows conversions are set per exchange once the
    // version is known.
    m_client = std::make_unique<protocol::AdminClient>(
        protocol::ConnectionTo({{}, server, {}}, PortNumber(port), ownHostName, timeLimit));
}

ProtocolExchange::~ProtocolExchange() = default;

Result<std::string> ProtocolExchange::ReadVersion() {
    if (m_client->Options().port == 0) return Failure("not a port number");
    const protocol::VersionResult result = m_client->ReadVersion();
    if (!result.Complete()) return Failure(result.error);
    // The first cell, as the console reads it: a quoted "Win..." version of a
    // Windows peer must still be recognised as one.
    return result.versionText;
}

Result<std::int64_t> ProtocolExchange::ReadUsers(RecordTable& userTable, bool windowsPeer) {
    m_client->SetWindowsPeer(windowsPeer);
    const protocol::ReadResult result = m_client->ReadTable(protocol::TableKind::User, userTable);
    if (!result.Complete()) return Failure(result.error);
    return std::int64_t{result.announced < 0 ? 0 : result.announced};
}

Result<std::int64_t> ProtocolExchange::WriteUsers(const RecordTable& userTable, bool windowsPeer) {
    m_client->SetWindowsPeer(windowsPeer);
    const protocol::WriteResult result = m_client->WriteTable(protocol::TableKind::User, userTable);
    if (!result.Complete()) return Failure(result.error);
    return std::int64_t{result.reported};
}

}  // namespace zentrav::utility
