// The console's start-up state: nothing written on construction; the
// account snapshots with their header lines; slot 0 loaded from and saved
// to the local files.
#include <gtest/gtest.h>

#include "TempRoot.h"
#include "console/ConsoleState.h"
#include "core/Peer.h"
#include "core/records.h"

using namespace zentrav::console;
using zentrav::RecordTable;
using zentrav::testing::ReadFile;
using zentrav::testing::TempRoot;
using zentrav::testing::WriteFile;

namespace {

// Writes a two-line passwd source and a two-line group source under the temp root and returns them
// as the account files the state reads, so no test touches the host's own account files. The later
// row counts of 2 come from these lines.
SystemAccountFiles FakeAccounts(const TempRoot& root) {
    WriteFile(root.Path("passwd.src"),
              "root:x:0:0:root:/root:/bin/bash\nalice:x:1000:1000:Alice:/home/alice:/bin/sh\n");
    WriteFile(root.Path("group.src"), "root:x:0:\nstaff:x:1000:alice\n");
    return {root.Path("passwd.src"), root.Path("group.src")};
}

// Construction must only read: the license bytes are compared before and after, and the passwd
// snapshot still reads back empty because LoadAtStart has not run.
TEST(ConsoleState, ReadsPortAndWritesNothingUntilAsked) {
    const TempRoot root;
    // The RootDir written here points away from the temp root; the state is still built from
    // root.Root(), and the port is expected to equal root.Port().
    root.WriteLicense("RootDir=/somewhere/else/\n");
    const std::string license = ReadFile(root.Path("data/license"));
    const ConsoleState state(root.Root(), FakeAccounts(root));
    EXPECT_EQ(state.Port(), root.Port());
    EXPECT_TRUE(state.StoredPortValid());
    EXPECT_EQ(ReadFile(root.Path("data/license")), license);
    EXPECT_EQ(ReadFile(root.Path("data/passwd")), "");
    // The host name is expected to be non-blank and at most 15 bytes once encoded as UTF-8.
    EXPECT_LE(state.OwnHostName().toUtf8().size(), 15);
    EXPECT_FALSE(state.OwnHostName().trimmed().isEmpty());
}

TEST(ConsoleState, StoredPortOutsideTheRangeIsFlagged) {
    const TempRoot root;
    // Each value is unusable as a port: 70000 is above 65535, 0 is below 1, and "abc" is not a
    // number. The raw text is still kept for StoredPortText.
    for (const char* port : {"70000", "0", "abc"}) {
        WriteFile(root.Path("data/license"), std::string("[System]\nPort=") + port + "\n");
        const ConsoleState state(root.Root());
        EXPECT_FALSE(state.StoredPortValid()) << port;
        EXPECT_EQ(state.StoredPortText(), port);
    }
    WriteFile(root.Path("data/license"), "[System]\nRootDir=/x/\n");
    // With no Port key at all, the port falls back to the default the test expects.
    EXPECT_EQ(ConsoleState(root.Root()).Port(), 4006) << "no Port: the default";
}

TEST(ConsoleState, SnapshotsCarryTheirHeaderLinesAndEveryAccount) {
    const TempRoot root;
    ConsoleState state(root.Root(), FakeAccounts(root));
    const zentrav::Status loaded = state.LoadAtStart();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    // Each snapshot is the source file with one header line in front naming its fields. The header
    // is not a row: both tables count 2 rows, and row 1 of Accounts is the first source line.
    EXPECT_EQ(ReadFile(root.Path("data/passwd")),
              "UserName:Passwd:UserID:GroupID:Alias:HomeDir:LoginSh\n" + ReadFile(root.Path("passwd.src")));
    EXPECT_EQ(ReadFile(root.Path("data/group")),
              "GroupName:Passwd:GroupID:GroupUser\n" + ReadFile(root.Path("group.src")));
    EXPECT_EQ(state.Accounts().RowCount(), 2);
    EXPECT_EQ(state.Groups().RowCount(), 2);
    EXPECT_EQ(state.Accounts().GetCell(state.Accounts().FieldNumber("UserName"), 1), "root");
}

TEST(ConsoleState, LocalTablesLoadSortedAndSaveBack) {
    const TempRoot root;
    // A message table whose rows are out of order.
    RecordTable msg;
    // The rows are written with MessageSet values 2, 0 and 1 in that order, so a sorted load shows
    // up as "0" in row 1 and "2" in row 3 (rows count from 1).
    zentrav::SetUpProtectedTable(msg);
    zentrav::DefineFields(msg, zentrav::MsgFields);
    for (const char* set : {"2", "0", "1"}) {
        msg.AppendRow();
        msg.SetValue(zentrav::fields::msg::MessageSet, set);
    }
    ASSERT_TRUE(msg.SaveToFile(root.Path("data/msg.csv")));

    ConsoleState state(root.Root(), FakeAccounts(root));
    ASSERT_TRUE(state.LoadAtStart().ok());
    RecordTable& loaded = state.Slot(0).msg;
    ASSERT_EQ(loaded.RowCount(), 3);
    const int field = loaded.FieldNumber(zentrav::fields::msg::MessageSet);
    EXPECT_EQ(loaded.GetCell(field, 1), "0");
    EXPECT_EQ(loaded.GetCell(field, 3), "2");
    // A quota table loaded from no file has no fields, so they are defined before a row can be
    // appended and given a value.
    EXPECT_TRUE(state.Slot(0).quota.IsEmpty()) << "a missing quota.csv leaves the table empty";

    zentrav::DefineFields(state.Slot(0).quota, zentrav::QuotaFields);
    state.Slot(0).quota.AppendRow();
    state.Slot(0).quota.SetValue(zentrav::fields::quota::UserName, "alice");
    // SaveLocalTables writes the slot's tables back under data/. A separately set-up table then
    // rereads quota.csv to prove the value survives the round trip.
    const zentrav::Status saved = state.SaveLocalTables();
    ASSERT_TRUE(saved.ok()) << saved.error();
    RecordTable reread;
    zentrav::SetUpProtectedTable(reread);
    ASSERT_TRUE(reread.LoadFromFile(root.Path("data/quota.csv")));
    EXPECT_EQ(reread.GetCell(reread.FieldNumber(zentrav::fields::quota::UserName), 1), "alice");
}

TEST(ConsoleState, OwnHostIsRowOneOfTheFoundServices) {
    const TempRoot root;
    ConsoleState state(root.Root(), FakeAccounts(root));
    // The second call must not add a row: after two calls there is still exactly one row, the own
    // host, whose ServerName equals OwnHostName.
    state.ListOwnHostOnly();
    state.ListOwnHostOnly();
    RecordTable& found = state.FoundServices();
    ASSERT_EQ(found.RowCount(), 1);
    EXPECT_EQ(found.GetCell(found.FieldNumber(found::Version), 1), "Zentrav Advanced Server 3.02");
    EXPECT_EQ(QString::fromStdString(found.GetCell(found.FieldNumber(found::ServerName), 1)),
              state.OwnHostName());
}

}  // namespace
