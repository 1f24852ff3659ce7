// The server model's converters: rows of ./data/server.csv as the console
// writes them come back byte for byte, rows no name look-up could take are
// refused with the reason, discovery answers become the listed service, and
// a connection takes the Windows conversions from the version text.
#include <gtest/gtest.h>

#include <string>

#include "core/records.h"
#include "protocol/DiscoveryDatagram.h"
#include "protocol/ServerEntry.h"

namespace zentrav::protocol {

// gtest finds this PrintTo through argument lookup in ServerEntry's namespace, so a failing
// EXPECT_EQ prints an entry as {host|address|version} instead of raw bytes.
void PrintTo(const ServerEntry& s, std::ostream* out) {
    *out << "{" << s.hostName << "|" << s.address << "|" << s.versionText << "}";
}

namespace {

// SetUpPlainCsvTable is called first so the loaded text is read in that table's format, with its
// first line giving the field names.
RecordTable ServerTableOf(std::string_view bytes) {
    RecordTable table;
    SetUpPlainCsvTable(table);
    table.LoadFromText(bytes);
    return table;
}

TEST(ServerEntryTest, ServerTableRowsRoundTripByteForByte) {
    // A table as the add dialog writes it, with the texts a real one holds:
    // a host name the service gave, the address itself when it gave none, an
    // EUC-JP name, a Windows peer, an empty version, a name with a comma and
    // quotes, a host name typed into the file by hand.
    struct Case {
        const char* name;
        const char* line;
        ServerEntry server;
    };
    const Case cases[] = {
        {"named service",
         "\"fs-a\",\"192.168.1.10\",\"Zentrav Advanced Server 3.02\"\n",
         {"fs-a", "192.168.1.10", "Zentrav Advanced Server 3.02"}},
        {"no name given",
         "\"10.0.0.7\",\"10.0.0.7\",\"Zentrav Advanced Server 3.00\"\n",
         {"10.0.0.7", "10.0.0.7", "Zentrav Advanced Server 3.00"}},
        {"EUC-JP name",
         "\"\xc2\xe8\xa3\xb1\",\"172.16.0.1\",\"Zentrav Advanced Server 3.02\"\n",
         {"\xc2\xe8\xa3\xb1", "172.16.0.1", "Zentrav Advanced Server 3.02"}},
        {"Windows peer",
         "\"WINSRV\",\"192.168.1.20\",\"Windows Zentrav Advanced Server 3.02\"\n",
         {"WINSRV", "192.168.1.20", "Windows Zentrav Advanced Server 3.02"}},
        {"empty version", "\"old\",\"192.168.1.30\",\"\"\n", {"old", "192.168.1.30", ""}},
        {"comma and quotes",
         "\"a, \"\"b\"\"\",\"192.168.1.40\",\"v 3.02\"\n",
         {"a, \"b\"", "192.168.1.40", "v 3.02"}},
        {"host name address",
         "\"fs-b\",\"fs-b.example.com\",\"Zentrav Advanced Server 3.02\"\n",
         {"fs-b", "fs-b.example.com", "Zentrav Advanced Server 3.02"}},
    };
    // This is the header as the console writes it. Each case then adds one row, so row n of the
    // table is cases[n-1].
    std::string bytes = "\"server_name\",\"ipaddress\",\"version\"\n";
    for (const Case& c : cases) bytes += c.line;

    const RecordTable read = ServerTableOf(bytes);
    // RowCount counts only data rows, not the header.
    ASSERT_EQ(read.RowCount(), static_cast<int>(std::size(cases)));
    RecordTable written;
    // written gets only the same setup, so the header and quoting in SaveToText come from that
    // setup and from AppendServerRow. The output matches the input only if every cell is quoted
    // again and the rows stay in order.
    SetUpPlainCsvTable(written);
    for (int row = 1; row <= read.RowCount(); ++row) {
        SCOPED_TRACE(cases[row - 1].name);
        const Result<ServerEntry> server = ServerEntryFromRow(read, row);
        // ASSERT ends the case on a refused row, so value() of a failed Result is never read.
        ASSERT_TRUE(server.ok()) << server.error();
        EXPECT_EQ(server.value(), cases[row - 1].server);
        AppendServerRow(written, server.value());
    }
    EXPECT_EQ(written.SaveToText(), bytes);
}

TEST(ServerEntryTest, RowsNoNameLookUpCouldTakeAreRefused) {
    struct Case {
        const char* name;
        std::string file;
        int row;
        std::string error;
    };
    const std::string header = "\"server_name\",\"ipaddress\",\"version\"\n";
    // Errors count rows from 1 and quote the address, with control bytes escaped as \x01. A
    // missing address field and a short row both read as an empty address. Blanks, '|', control
    // bytes, shell characters and non-ASCII bytes are refused, and so is an address over 253
    // bytes.
    const Case cases[] = {
        {"empty address", header + "fs,,v\n", 1, "server table row 1: no address"},
        {"short row", header + "fs\n", 1, "server table row 1: no address"},
        {"no address field", "server_name,version\nfs,v\n", 1, "server table row 1: no address"},
        {"blank inside", header + "fs,\"10.0.0.1 x\",v\n", 1,
         "server table row 1: \"10.0.0.1 x\" is not an IPv4 address or a host name"},
        {"protocol separator", header + "fs,\"10.0.0.1|read user\",v\n", 1,
         "server table row 1: \"10.0.0.1|read user\" is not an IPv4 address or a host name"},
        {"control byte", header + "fs,\"10.0.0.1\x01\",v\n", 1,
         "server table row 1: \"10.0.0.1\\x01\" is not an IPv4 address or a host name"},
        {"shell text", header + "fs,$(reboot),v\n", 1,
         "server table row 1: \"$(reboot)\" is not an IPv4 address or a host name"},
        {"EUC-JP address", header + "fs,\xa3\xb1\xa3\xb0,v\n", 1,
         "server table row 1: \"\xa3\xb1\xa3\xb0\" is not an IPv4 address or a host name"},
        {"too long", header + "fs," + std::string(254, 'a') + ",v\n", 1,
         "server table row 1: an address of 254 bytes is longer than 253"},
        {"second row bad, counted from 1", header + "ok,10.0.0.1,v\nbad,,v\n", 2,
         "server table row 2: no address"},
        {"no such row", header + "fs,10.0.0.1,v\n", 2, "the server table has no row 2"},
        {"row 0", header + "fs,10.0.0.1,v\n", 0, "the server table has no row 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<ServerEntry> server = ServerEntryFromRow(ServerTableOf(c.file), c.row);
        ASSERT_FALSE(server.ok());
        EXPECT_EQ(server.error(), c.error);
    }
    // 253 bytes is accepted, one less than the refused 254. Underscores, hyphens and dots are all
    // allowed in a name.
    EXPECT_TRUE(CheckServerAddress(std::string(253, 'a')).ok()) << "the longest host name";
    EXPECT_TRUE(CheckServerAddress("my_host-2.lan").ok());
}

TEST(ServerEntryTest, DiscoveryAnswersNameTheServiceAtTheSendersAddress) {
    const std::string answer = BuildDiscoveryReply("svc1", "Zentrav Advanced Server 3.02");
    struct Case {
        const char* name;
        std::string datagram;
        std::string sender;
        std::optional<ServerEntry> server;
    };
    const Case cases[] = {
        {"IPv4 sender", answer, "192.0.2.5",
         ServerEntry{"svc1", "192.0.2.5", "Zentrav Advanced Server 3.02"}},
        {"dual-stack sender", answer, "::ffff:192.0.2.5",
         ServerEntry{"svc1", "192.0.2.5", "Zentrav Advanced Server 3.02"}},
        {"Windows peer", BuildDiscoveryReply("WINSRV", "Windows Zentrav Advanced Server 3.02"), "192.0.2.6",
         ServerEntry{"WINSRV", "192.0.2.6", "Windows Zentrav Advanced Server 3.02"}},
        {"a call is no answer", BuildDiscoveryRequest("pc"), "192.0.2.5", std::nullopt},
        {"garbage", "garbage!", "192.0.2.5", std::nullopt},
        {"empty datagram", "", "192.0.2.5", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<ServerEntry> server = ServerEntryFromDiscoveryReply(c.datagram, c.sender);
        ASSERT_EQ(server.ok(), c.server.has_value());
        if (c.server) {
            EXPECT_EQ(server.value(), *c.server);
        } else {
            EXPECT_EQ(server.error(), "not a discovery answer");
        }
    }
}

TEST(ServerEntryTest, ConnectionTakesWindowsConversionsFromTheVersion) {
    using namespace std::chrono_literals;
    // ConnectionTo passes the port, own host name and time limit straight through, and dials the
    // stored address rather than the host name.
    const ClientOptions plain =
        ConnectionTo({"fs", "192.0.2.1", "Zentrav Advanced Server 3.02"}, 4100, "console", 3s);
    EXPECT_EQ(plain.server, "192.0.2.1");
    EXPECT_EQ(plain.port, 4100);
    EXPECT_EQ(plain.ownHostName, "console");
    EXPECT_EQ(plain.timeLimit, 3s);
    EXPECT_FALSE(plain.windowsPeer);
    // windowsPeer follows the version text: the Windows version turns it on and the plain one does
    // not.
    EXPECT_TRUE(
        ConnectionTo({"w", "192.0.2.2", "Windows Zentrav Advanced Server 3.02"}, 4006, "c", 20s).windowsPeer);
    // An empty version leaves the Windows conversions off.
    EXPECT_FALSE(ConnectionTo({"n", "192.0.2.3", ""}, 4006, "c", 20s).windowsPeer) << "not probed yet";
}

}  // namespace
}  // namespace zentrav::protocol
