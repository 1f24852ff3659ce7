// UpdateTable against a store that other writers change at chosen moments:
// the interleavings two writers of the protocol's whole-table rewrite can
// produce.
#include <gtest/gtest.h>

#include <functional>

#include "zentravctl/TableUpdate.h"

namespace zentrav::ctl {
namespace {

// Drives UpdateTable against InterferedStore, whose hook can replace the stored table before any
// numbered read or write, and checks the attempts, the writes and the final cells. TwoCells builds
// the two-row name/value tables that every case starts from or swaps in. SetA gives the change
// under test, and ValueOf reads a cell back. Call numbers count from the store's first read, so a
// hook can pin its interference to one step of UpdateTable's read, re-read, write and read-back
// sequence.
RecordTable TwoCells(const std::string& a, const std::string& b) {
    RecordTable table;
    table.AddField("name");
    table.AddField("value");
    for (const auto& [name, value] : {std::pair{"a", a}, std::pair{"b", b}}) {
        table.AppendRow();
        table.SetValue("name", name);
        table.SetValue("value", value);
    }
    return table;
}

// Matches column 1 and returns column 2 of the first row named so, counting rows from 1. It gives
// an empty string when no row matches.
std::string ValueOf(const RecordTable& table, const std::string& name) {
    for (int row = 1; row <= table.RowCount(); ++row)
        if (table.GetCell(1, row) == name) return table.GetCell(2, row);
    return {};
}

// The service's table plus a hook that runs before the n-th call (reads and
// writes counted together), standing in for another writer.
class InterferedStore : public TableStore {
public:
    // Both values start at "1", so SetA("1") asks for nothing new.
    RecordTable table = TwoCells("1", "1");
    std::function<void(int call, RecordTable&)> other = [](int, RecordTable&) {};
    int writes = 0;

    Result<RecordTable> Read() override {
        // The hook runs before the copy is taken, so a replacement made on this call is what this
        // read returns.
        other(++m_calls, table);
        return table;
    }
    Status Write(const RecordTable& t) override {
        // A replacement made here is overwritten by our table, so only a later read can see
        // another writer's result.
        other(++m_calls, table);
        table = t;
        ++writes;
        return {};
    }

private:
    // A single counter for reads and writes, so the call numbers in the cases follow UpdateTable's
    // own order of calls.
    int m_calls = 0;
};

TableChange SetA(const std::string& value) {
    TableChange change;
    change.apply = [value](RecordTable& t) -> Status {
        t.First();
        t.FindText("name", "=", "a");
        t.SetValue("value", value);
        return {};
    };
    // In the third case the read back (call 4) finds a reset to "1", landed is false, and a second
    // write follows.
    change.landed = [value](const RecordTable& t) { return ValueOf(t, "a") == value; };
    return change;
}

TEST(TableUpdateTest, InterleavingsWithAnotherWriter) {
    const struct {
        const char* name;
        std::function<void(int, RecordTable&)> other;
        int attempts;
        int writes;  // ours
    } cases[] = {
        {"alone", [](int, RecordTable&) {}, 1, 1},
        // Calls: 1 read, 2 re-read, 3 write, 4 read back.
        {"the other writes between our read and re-read: we start over on its table",
         [](int call, RecordTable& t) {
             // Call 1 saw b=1 and call 2 sees b=other, so the attempt restarts from the other
             // writer's table and keeps its b.
             if (call == 2) t = TwoCells("1", "other");
         },
         2, 1},
        {"the other replaces the table right after our write: we write again",
         [](int call, RecordTable& t) {
             if (call == 4) t = TwoCells("1", "other");
         },
         2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InterferedStore store;
        store.other = c.other;
        const auto outcome = UpdateTable(store, SetA("mine"));
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        EXPECT_TRUE(outcome.value().written);
        EXPECT_EQ(outcome.value().attempts, c.attempts);
        EXPECT_EQ(store.writes, c.writes);
        EXPECT_EQ(ValueOf(store.table, "a"), "mine");
        if (c.attempts > 1) {
            EXPECT_EQ(ValueOf(store.table, "b"), "other");  // no lost update
        }
    }
}

TEST(TableUpdateTest, AWriterThatAlwaysCrossesIsRefusedAfterTheLastAttempt) {
    InterferedStore store;
    int n = 0;
    // Every call stores a new b, so no two reads agree and each attempt is spoiled until the limit
    // of 3 ends it.
    store.other = [&n](int, RecordTable& t) { t = TwoCells("1", std::to_string(++n)); };
    const auto outcome = UpdateTable(store, SetA("mine"), 3);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(),
              "gave up after 3 attempts: another writer changed the table while this change was prepared");
}

TEST(TableUpdateTest, NothingToChangeWritesNothingAndARefusalStopsAtOnce) {
    InterferedStore store;
    auto outcome = UpdateTable(store, SetA("1"));
    ASSERT_TRUE(outcome.ok());
    EXPECT_FALSE(outcome.value().written);
    EXPECT_EQ(store.writes, 0);

    TableChange refused;
    // landed returning true does not matter: apply's failure is returned as the error, unchanged,
    // and nothing is written.
    refused.apply = [](RecordTable&) -> Status { return Failure("no entry for /x"); };
    refused.landed = [](const RecordTable&) { return true; };
    outcome = UpdateTable(store, refused);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "no entry for /x");
    EXPECT_EQ(store.writes, 0);
}

}  // namespace
}  // namespace zentrav::ctl
