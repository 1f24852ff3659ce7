// TableExchange over the administration protocol: each call is one exchange
// on a fresh connection (protocol::AdminClient), bounded as a whole by the
// time limit (3 seconds for the utility), closed with a reset.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "dalvek/TableExchange.h"

namespace zentrav::protocol {
class AdminClient;
}

namespace zentrav::utility {

class ProtocolExchange : public TableExchange {
public:
    // port is the text of the Port setting; text that is not a port number
    // makes every exchange fail to connect.
    ProtocolExchange(const std::string& server, const std::string& port, const std::string& ownHostName,
                     std::chrono::milliseconds timeLimit = std::chrono::seconds(3));
    ~ProtocolExchange() override;

    [[nodiscard]] Result<std::string> ReadVersion() override;
    [[nodiscard]] Result<std::int64_t> ReadUsers(RecordTable& userTable, bool windowsPeer) override;
    [[nodiscard]] Result<std::int64_t> WriteUsers(const RecordTable& userTable, bool windowsPeer) override;

private:
    std::unique_ptr<protocol::AdminClient> m_client;
};

}  // namespace zentrav::utility
