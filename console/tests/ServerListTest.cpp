// The server list's rules: probing server.csv rows (a real service among
// scripted and absent peers), broadcast replies, the add dialog's address
// parsing and removing a server with its slot.
#include <gtest/gtest.h>

#include "RealService.h"
#include "TempRoot.h"
#include "VersionPeer.h"
#include "console/ServerList.h"
#include "core/protection.h"
#include "core/records.h"
#include "protocol/DiscoveryDatagram.h"

namespace zentrav::console {
namespace {

using namespace std::chrono_literals;
using testing::RealService;
using testing::VersionPeer;
using zentrav::testing::TempRoot;

// The probe target has an empty name and version, points at loopback on the given port and allows
// 1.5 seconds.
protocol::ClientOptions ProbeTarget(int port) {
    return protocol::ConnectionTo({"", "127.0.0.1", ""}, port, "console1", 1500ms);
}

// Appends an empty row, then sets the name and address fields by field name.
void AddServerRow(RecordTable& servers, const std::string& name, const std::string& address) {
    servers.AppendRow();
    servers.SetValue(fields::server::ServerName, name);
    servers.SetValue(fields::server::Address, address);
}

TEST(ServerListTest, ProbesListAcceptedServicesAndDropUnreachableRowsInFileOrder) {
    RealService service;
    ASSERT_TRUE(service.Start());
    // One peer reports an older version and one sends an empty reply; refused is a free port where
    // nothing listens.
    VersionPeer old("Zentrav Advanced Server 2.10");
    VersionPeer silent("");
    const int refused = zentrav::testing::FreePort();

    TempRoot root;
    RecordTable servers;
    // Loading a missing file succeeds and still defines the table's three fields.
    ASSERT_TRUE(LoadServerTable(servers, root.Path("data/server.csv")).ok()) << "a missing file is no error";
    EXPECT_EQ(servers.FieldCount(), 3);
    AddServerRow(servers, "fs-real", "10.0.0.1");
    AddServerRow(servers, "fs-silent", "10.0.0.2");
    AddServerRow(servers, "fs-old", "10.0.0.3");
    AddServerRow(servers, "fs-gone", "10.0.0.4");
    // The trailing " x" keeps this address from parsing, so this row is never probed.
    AddServerRow(servers, "fs-typo", "10.0.0.5 x");
    RecordTable found;
    SetUpPlainCsvTable(found);
    DefineFields(found, std::array{found::ServerName, found::Address, found::Version});
    // The found table already holds one row, so the first listed service goes to row 2.
    AppendFoundRow(found, {"me", "192.0.2.1", "title"});

    // The last row's address names no server: it is not tried, and goes
    // as an unreachable one does.
    const auto results =
        ProbeAll({ProbeTarget(service.Root().Port()), ProbeTarget(silent.Port()), ProbeTarget(old.Port()),
                  ProbeTarget(refused), Failure(protocol::ServerEntryFromRow(servers, 5).error())});
    // There is one result per target, in the order of the targets.
    ASSERT_EQ(results.size(), 5u);
    // The parse error is turned into a ConnectFailed result whose message names the row and the
    // raw address.
    EXPECT_EQ(results[4].status, protocol::ExchangeStatus::ConnectFailed);
    EXPECT_EQ(results[4].error, "server table row 5: \"10.0.0.5 x\" is not an IPv4 address or a host name");
    const ProbeOutcome outcome = ApplyProbes(servers, found, results);

    // Only the real service is listed; the old-version peer answers but is not accepted.
    ASSERT_EQ(outcome.listedRows, std::vector<int>{2});
    EXPECT_EQ(FoundRowAt(found, 2).address, "10.0.0.1");
    EXPECT_EQ(FoundRowAt(found, 2).versionText, std::string(protocol::VersionText));
    // Rows 1 and 3 stay (real and old); the silent, refused and unparsable rows are removed,
    // leaving 2 of 5.
    ASSERT_EQ(servers.RowCount(), 2) << "the old service keeps its row, the unreachable ones go";
    EXPECT_EQ(servers.GetCell(servers.FieldNumber(fields::server::ServerName), 1), "fs-real");
    EXPECT_EQ(servers.GetCell(servers.FieldNumber(fields::server::ServerName), 2), "fs-old");
    // The three unreachable rows, in file order: fs-silent, fs-gone and fs-typo.
    ASSERT_EQ(outcome.unreachable.size(), 3);
    const QString text = UnreachableText(outcome.unreachable);
    // The text is a header line, then a server-name line and an IP-address line for each row,
    // tab-separated and joined by CRLF, as the checks below show.
    EXPECT_TRUE(text.startsWith(QStringLiteral("リモートサーバとの接続ができませんでした。\r\n")));
    EXPECT_LT(text.indexOf(QStringLiteral("fs-silent")), text.indexOf(QStringLiteral("fs-gone")));
    EXPECT_TRUE(text.contains(QStringLiteral("IPアドレス\t10.0.0.4")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("サーバ名\tfs-typo\r\nIPアドレス\t10.0.0.5 x")));

    // Saving and loading back must give the same text, so the removals survive on disk.
    ASSERT_TRUE(SaveServerTable(servers, root.Path("data/server.csv")).ok());
    RecordTable back;
    ASSERT_TRUE(LoadServerTable(back, root.Path("data/server.csv")).ok());
    EXPECT_EQ(back.SaveToText(), servers.SaveToText());
}

TEST(ServerListTest, OnlyAcceptedRepliesFromANewAddressAreListed) {
    RecordTable found;
    SetUpPlainCsvTable(found);
    DefineFields(found, std::array{found::ServerName, found::Address, found::Version});
    AppendFoundRow(found, {"me", "192.0.2.1", "title"});
    const auto reply = [](const char* version) {
        return QByteArray::fromStdString(protocol::BuildDiscoveryReply("fs1", version));
    };
    struct Case {
        const char* name;
        QByteArray datagram;
        QString sender;
        bool listed;
    };
    const Case cases[] = {
        {"accepted", reply("Zentrav Advanced Server 3.02"), QStringLiteral("192.0.2.7"), true},
        {"IPv4 shown as mapped", reply("Zentrav Advanced Server 3.02"), QStringLiteral("::ffff:192.0.2.7"),
         true},
        {"older version", reply("Zentrav Advanced Server 2.10"), QStringLiteral("192.0.2.7"), false},
        {"tail not a number", reply("Zentrav Advanced Server beta"), QStringLiteral("192.0.2.7"), false},
        {"same address as the last row", reply("Zentrav Advanced Server 3.02"), QStringLiteral("192.0.2.1"),
         false},
        {"garbage", QByteArray("\x01\xff garbage|Yes Here!|", 20), QStringLiteral("192.0.2.7"), false},
        {"a call, not an answer", QByteArray::fromStdString(protocol::BuildDiscoveryRequest("fs1")),
         QStringLiteral("192.0.2.7"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto row = AcceptBroadcastReply(c.datagram, c.sender, found);
        ASSERT_EQ(row.has_value(), c.listed);
        if (row) {
            // Every accepted case yields the plain IPv4 address and the host name taken from the
            // reply.
            EXPECT_EQ(row->address, "192.0.2.7");
            EXPECT_EQ(row->hostName, "fs1");
        }
    }
    while (found.RowCount() < ServiceSlotCount) AppendFoundRow(found, {"x", "192.0.2.9", "v"});
    EXPECT_FALSE(
        AcceptBroadcastReply(reply("Zentrav Advanced Server 3.02"), QStringLiteral("192.0.2.7"), found))
        << "no more than 256 services";
}

TEST(ServerListTest, AddressFieldsAreDecimalPartsUpTo255) {
    // Parts are trimmed and read as decimal, so " 10" gives 10 and "007" gives 7; 300, an empty
    // part, non-digits, a minus sign or only three parts give nullopt.
    const std::pair<QStringList, std::optional<std::string>> cases[] = {
        {{"192", "168", "1", "10"}, "192.168.1.10"},
        {{" 10", "0 ", "0", "007"}, "10.0.0.7"},
        {{"192", "168", "1", "300"}, std::nullopt},
        {{"192", "", "1", "1"}, std::nullopt},
        {{"192", "1a", "1", "1"}, std::nullopt},
        {{"192", "-1", "1", "1"}, std::nullopt},
        {{"1", "2", "3"}, std::nullopt},
    };
    // Each failure message shows the parts joined by dots.
    for (const auto& [parts, address] : cases)
        EXPECT_EQ(ParseAddressParts(parts), address) << parts.join('.').toStdString();
}

TEST(ServerListTest, RemovingAServerShiftsLaterSlotsWithTheirTablesAndTheSelectionFollows) {
    TempRoot root;
    ConsoleState state(root.Root());
    // Found row 1 is the own host, so fs-a, fs-b and fs-c take rows 2 to 4 and slots 1 to 3, and
    // slot n matches found row n+1.
    state.ListOwnHostOnly();
    const char* names[] = {"fs-a", "fs-b", "fs-c"};
    for (int i = 0; i < 3; ++i) {
        const std::string address = "192.0.2." + std::to_string(i + 10);
        AppendFoundRow(state.FoundServices(), {names[i], address, "v 3.02"});
        RecordTable& quota = state.Slot(i + 1).quota;
        DefineFields(quota, QuotaFields);
        quota.AppendRow();
        quota.SetValue(fields::quota::UserName, std::string("user-of-") + names[i]);
    }
    // Loading the missing file gives an empty server table that already has its fields.
    ASSERT_TRUE(LoadServerTable(state.ServerTable(), root.Path("data/server.csv")).ok());
    AddServerRow(state.ServerTable(), "fs-b", "192.0.2.11");
    AddServerRow(state.ServerTable(), "fs-x", "192.0.2.99");

    state.Select(3, QStringLiteral("fs-c"));
    // Removing slot 2 (fs-b) moves fs-c from row 4 to row 3 and its quota from slot 3 to slot 2,
    // so selection 3 becomes 2.
    EXPECT_EQ(RemoveServer(state, 2), 2) << "the selection follows fs-c";
    EXPECT_EQ(state.FoundServices().RowCount(), 3);
    EXPECT_EQ(FoundRowAt(state.FoundServices(), 3).hostName, "fs-c");
    EXPECT_EQ(state.Slot(2).quota.GetCell(1, 1), "user-of-fs-c");
    EXPECT_EQ(state.Slot(1).quota.GetCell(1, 1), "user-of-fs-a");
    // The last slot is left with an empty quota table after the shift.
    EXPECT_EQ(state.Slot(3).quota.RowCount(), 0);
    ASSERT_EQ(state.ServerTable().RowCount(), 1);
    EXPECT_EQ(state.ServerTable().GetCell(state.ServerTable().FieldNumber(fields::server::Address), 1),
              "192.0.2.99");

    state.Select(2, QStringLiteral("fs-c"));
    // Removing the selected slot itself returns 0, the own host.
    EXPECT_EQ(RemoveServer(state, 2), 0) << "a removed selection goes back to the own host";
    state.Select(1, QStringLiteral("fs-a"));
    EXPECT_EQ(RemoveServer(state, 1), 0);
}

}  // namespace
}  // namespace zentrav::console
