/*
 * Tests RecordTable, an in-memory table of named fields and text rows with a cursor, which loads
 * and saves delimited text and can protect its cells. The load tests pin the tokenizer (quoting,
 * line breaks, short and long rows) and how the last row sets the type of field 1. The save tests
 * pin the exact bytes, replacement of the file by name, and keeping the old file when a save
 * fails. Further tests cover field lookup by name in any case, cursor moves and deletion, searches
 * with a start mark, LIKE patterns, sorting and the text helpers.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "core/RecordTable.h"
#include "core/protection.h"

namespace fs = std::filesystem;
using zentrav::RecordTable;
using zentrav::testing::ReadFile;
using zentrav::testing::TempRoot;
using zentrav::testing::WriteFile;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Field names in position order; fields are numbered from 1, as in RecordTable.
std::vector<std::string> Fields(const RecordTable& t) {
    std::vector<std::string> names;
    for (int f = 1; f <= t.FieldCount(); ++f) names.push_back(t.FieldName(f));
    return names;
}

// Every row as a vector of FieldCount cells, with rows and fields both numbered from 1.
Rows AllRows(const RecordTable& t) {
    Rows rows;
    for (int r = 1; r <= t.RowCount(); ++r) {
        std::vector<std::string> row;
        for (int f = 1; f <= t.FieldCount(); ++f) row.push_back(t.GetCell(f, r));
        rows.push_back(row);
    }
    return rows;
}

// Builds a table through the public calls: separator first, then fields, then each row appended
// and filled by position. Cells a row does not give keep what AppendRow put there.
RecordTable Table(char separator, std::vector<std::string> fields, const Rows& rows) {
    RecordTable t;
    t.SetSeparator(separator);
    for (const auto& f : fields) t.AddField(f);
    for (const auto& row : rows) {
        t.AppendRow();
        for (std::size_t i = 0; i < row.size(); ++i) t.SetValueAt(static_cast<int>(i) + 1, row[i]);
    }
    return t;
}

struct LoadCase {
    const char* name;
    char separator;
    std::string bytes;
    std::vector<std::string> fields;
    Rows rows;
};

// The first line names the fields and each later line is a row. Names are matched without case, so
// in "a;;A;b" only a and b are kept; they take the first two values, x and y, and z and w are
// dropped. CR is kept as an ordinary byte, unquoted spaces are removed, and bytes after a closing
// quote join the cell.
TEST(StoreLoad, TokenizerCases) {
    const std::vector<LoadCase> cases = {
        {"plain", ';', "a;b\n1;2\n3;4\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        {"no final line feed", ';', "a;b\n1;2\n3;4", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        {"CR LF keeps CR in the last cell", ',', "a,b\r\n1,2\r\n", {"a", "b\r"}, {{"1", "2\r"}}},
        {"empty line is a row of empty cells",
         ';',
         "a;b\n1;2\n\n3;4\n",
         {"a", "b"},
         {{"1", "2"}, {"", ""}, {"3", "4"}}},
        {"duplicate and empty names: values still by position",
         ';',
         "a;;A;b\nx;y;z;w\n",
         {"a", "b"},
         {{"x", "y"}}},
        {"unquoted inner space dropped, quoted kept", ';', "a;b\nx y;\"x y\"\n", {"a", "b"}, {{"xy", "x y"}}},
        {"quoted separator, line feed and doubled quote",
         ',',
         "a,b\n\"1,\n\"\"2\"\"\",z\n",
         {"a", "b"},
         {{"1,\n\"2\"", "z"}}},
        {"bytes after the closing quote are kept", ';', "a\n\"ab\"cd\n", {"a"}, {{"abcd"}}},
        {"extra values dropped, missing ones empty",
         ';',
         "a;b\n1;2;3\n4\n",
         {"a", "b"},
         {{"1", "2"}, {"4", ""}}},
        {"empty file", ';', "", {}, {}},
        {"header only", ';', "a;b\n", {"a", "b"}, {}},
        {"unclosed quote runs to the end", ';', "a;b\n\"x;y\nz", {"a", "b"}, {{"x;y\nz", ""}}},
        {"tabs and EUC-JP bytes are ordinary",
         ',',
         "a\n\t\xC6\xFC\xCB\xDC\n",
         {"a"},
         {{"\t\xC6\xFC\xCB\xDC"}}},
        {"trailing separator at the end of the file", ';', "a;b\n1;", {"a", "b"}, {{"1", ""}}},
        {"colon-separated account file",
         ':',
         "UserName:Passwd:UserID\nroot:x:0\nbob:x:501\n",
         {"UserName", "Passwd", "UserID"},
         {{"root", "x", "0"}, {"bob", "x", "501"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordTable t;
        t.SetSeparator(c.separator);
        t.LoadFromText(c.bytes);
        EXPECT_EQ(Fields(t), c.fields);
        EXPECT_EQ(AllRows(t), c.rows);
        // After a load the last row is current.
        EXPECT_EQ(t.CurrentRowNumber(), t.RowCount());
        // Because the cursor sits on the last row after a load, Eof holds only when there are no
        // rows.
        EXPECT_EQ(t.Eof(), t.RowCount() == 0);
    }
}

// Field 1 becomes FLOAT when the last row's first value is unquoted and non-empty, and STRING when
// it is quoted or unquoted and empty. A quoted empty value keeps the type set by the row before.
// Every case expects STRING for field 2.
TEST(StoreLoad, LastRowDecidesTypeOfFieldOne) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"unquoted last", "a;b\n\"x\";1\n5;2\n", "FLOAT"},
        {"quoted last", "a;b\n5;1\n\"x\";2\n", "STRING"},
        {"unquoted empty last", "a;b\n5;1\n;2\n", "STRING"},
        {"quoted empty last keeps the previous type", "a;b\n5;1\n\"\";2\n", "FLOAT"},
        {"no rows", "a;b\n", "STRING"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordTable t;
        t.LoadFromText(c.bytes);
        EXPECT_EQ(t.FieldType(1), c.type);
        EXPECT_EQ(t.FieldType(2), "STRING");
    }
}

// A failed load, whether the path is missing or is a directory, returns false and leaves fields
// and rows as they were.
TEST(StoreLoad, MissingFileKeepsTable) {
    RecordTable t = Table(';', {"a"}, {{"1"}});
    EXPECT_FALSE(t.LoadFromFile("/nonexistent/zentrav/file.csv"));
    EXPECT_EQ(AllRows(t), (Rows{{"1"}}));
    TempRoot root;
    EXPECT_FALSE(t.LoadFromFile(root.Path("data")));  // a directory
    EXPECT_EQ(AllRows(t), (Rows{{"1"}}));
}

TEST(StoreLoad, ArbitraryBytesNeverBreakTheInvariants) {
    // Every row has FieldCount cells, whatever the input.
    std::string bytes;
    // A generator with fixed constants gives the same 20000 bytes on every run; (state >> 16) % 10
    // picks one of the ten alphabet bytes, which mix separators, quotes, line breaks, a NUL and
    // high bytes.
    unsigned state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245u + 12345u;
        const char alphabet[] = {';', '"', '\n', '\r', ' ', 'a', 'B', '\0', '\x80', '\xff'};
        bytes.push_back(alphabet[(state >> 16) % sizeof alphabet]);
    }
    for (bool encrypted : {false, true}) {
        RecordTable t;
        t.SetEncryptFields(encrypted);
        t.LoadFromText(bytes);
        for (int r = 1; r <= t.RowCount(); ++r) {
            ASSERT_TRUE(t.GoToRow(r));
            // Reading one field past the end must give empty text on every row.
            ASSERT_EQ(t.GetValueAt(t.FieldCount() + 1), "");
        }
        RecordTable again;
        again.SetEncryptFields(encrypted);
        again.LoadFromText(t.SaveToText());
        // Only the plain table must come back unchanged after a save and reload. With protection
        // on, cells that do not decrypt load as empty, so that pass only checks that nothing
        // breaks.
        if (!encrypted) {
            EXPECT_EQ(AllRows(again), AllRows(t));
        }
    }
}

struct SaveCase {
    const char* name;
    RecordTable table;
    std::string bytes;
};

// Saving quotes every name and every STRING cell, doubles inner quotes, and keeps separators, line
// feeds and CR inside quotes. A FLOAT field is written raw unless the cell would not read back: "1
// 2,\"3" holds a space, a separator and a quote, so it is quoted.
TEST(StoreSave, ExactBytes) {
    RecordTable floatFirst;
    floatFirst.SetSeparator(',');
    // The last row's first value, 22, is unquoted, so field 1 becomes FLOAT.
    floatFirst.LoadFromText("n,s\n1,a\n22,\"b c\"\n");

    std::vector<SaveCase> cases;
    cases.push_back({"fields without rows: header alone", Table(',', {"a", "b"}, {}), "\"a\",\"b\"\n"});
    cases.push_back({"no fields: nothing", Table(',', {}, {}), ""});
    cases.push_back({"every value quoted, empty cell as two quotes", Table(',', {"a", "b"}, {{"1", ""}}),
                     "\"a\",\"b\"\n\"1\",\"\"\n"});
    cases.push_back({"quotes doubled, line feed and separator kept", Table(',', {"a"}, {{"x\"y,\nz"}}),
                     "\"a\"\n\"x\"\"y,\nz\"\n"});
    cases.push_back({"FLOAT field written raw", floatFirst, "\"n\",\"s\"\n1,\"a\"\n22,\"b c\"\n"});
    RecordTable floatOdd = floatFirst;
    floatOdd.First();
    floatOdd.SetValueAt(1, "1 2,\"3");
    cases.push_back({"FLOAT cell that would not read back is quoted", floatOdd,
                     "\"n\",\"s\"\n\"1 2,\"\"3\",\"a\"\n22,\"b c\"\n"});
    RecordTable quotedName;
    quotedName.LoadFromText("\"a\"\"b\";c\n\"x\";y\n");
    cases.push_back({"quote inside a name is doubled", quotedName, "\"a\"\"b\";\"c\"\n\"x\";\"y\"\n"});
    cases.push_back(
        {"separator colon", Table(':', {"u", "p"}, {{"root", "x"}}), "\"u\":\"p\"\n\"root\":\"x\"\n"});
    cases.push_back({"CR saved back as it was loaded", Table(',', {"a"}, {{"1\r"}}), "\"a\"\n\"1\r\"\n"});

    TempRoot root;
    // Every case is also written to disk and loaded with the same separator, which must reproduce
    // the fields and rows exactly.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.table.SaveToText(), c.bytes);
        const std::string path = root.Path("data/case.csv");
        ASSERT_TRUE(c.table.SaveToFile(path));
        EXPECT_EQ(ReadFile(path), c.bytes);
        // Files written by the store load back to the same table.
        RecordTable back;
        back.SetSeparator(c.table.Separator());
        ASSERT_TRUE(back.LoadFromFile(path));
        EXPECT_EQ(Fields(back), Fields(c.table));
        EXPECT_EQ(AllRows(back), AllRows(c.table));
    }
}

// With protection on, each non-empty cell is saved as EncryptStr text under the process key, while
// names stay plain and empty cells stay empty. Three save and load cycles must keep the plaintext.
TEST(StoreSave, ProtectedCellsSurviveCycles) {
    RecordTable t = Table(',', {"user_name", "dir_name"}, {{"a\"b", ""}, {"\xC5\xEC\xB5\xFE", "/home/x y"}});
    t.SetEncryptFields(true);
    const std::string text = t.SaveToText();
    const std::string& key = zentrav::ProtectionKey();
    EXPECT_EQ(text, "\"user_name\",\"dir_name\"\n\"" + zentrav::EncryptStr("a\"b", key).value() +
                        "\",\"\"\n\"" + zentrav::EncryptStr("\xC5\xEC\xB5\xFE", key).value() + "\",\"" +
                        zentrav::EncryptStr("/home/x y", key).value() + "\"\n");

    TempRoot root;
    const std::string path = root.Path("data/quota.csv");
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(t.SaveToFile(path));
        RecordTable back;
        back.SetSeparator(',');
        back.SetEncryptFields(true);
        ASSERT_TRUE(back.LoadFromFile(path));
        EXPECT_EQ(AllRows(back), (Rows{{"a\"b", ""}, {"\xC5\xEC\xB5\xFE", "/home/x y"}}));
        t = back;
    }
    EXPECT_EQ(ReadFile(path).substr(0, 23), "\"user_name\",\"dir_name\"\n");
}

TEST(StoreSave, ProtectedTableNeverWritesPlainCells) {
    // A hand-edited protected file with an unquoted first column makes field
    // 1 "FLOAT"; its cells must still be saved protected, or they would not
    // decrypt on the next load.
    const std::string& key = zentrav::ProtectionKey();
    RecordTable t;
    t.SetSeparator(',');
    t.SetEncryptFields(true);
    t.LoadFromText("a,b\n" + zentrav::EncryptStr("suzuki", key).value() + ",\"" +
                   zentrav::EncryptStr("x", key).value() + "\"\n");
    // The protected text is unquoted here, which is what makes field 1 FLOAT.
    ASSERT_EQ(t.FieldType(1), "FLOAT");
    RecordTable back;
    back.SetSeparator(',');
    back.SetEncryptFields(true);
    back.LoadFromText(t.SaveToText());
    EXPECT_EQ(AllRows(back), (Rows{{"suzuki", "x"}}));
}

// A cell that is not valid protected text loads as empty, while the other cells of the row load
// normally.
TEST(StoreSave, UndecryptableCellLoadsEmpty) {
    RecordTable t;
    t.SetSeparator(',');
    t.SetEncryptFields(true);
    t.LoadFromText("a,b\n\"not-protected\",\"" + zentrav::EncryptStr("ok", zentrav::ProtectionKey()).value() +
                   "\"\n");
    EXPECT_EQ(AllRows(t), (Rows{{"", "ok"}}));
}

// Each failing save must return a numbered error message and leave the existing file's bytes and
// mode untouched.
TEST(StoreSave, FailureKeepsTheOldFile) {
    TempRoot root;
    const std::string path = root.Path("data/quota.csv");
    WriteFile(path, "old contents\n");
    // Mode 0640 is set so the last check can see that the permission bits carry over to the new
    // file.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    RecordTable t = Table(',', {"a"}, {{std::string(4000, 'x')}});

    // Cannot be created: the directory is missing or is a file.
    for (const std::string& bad : {root.Path("missing/quota.csv"), path + "/quota.csv"}) {
        SCOPED_TRACE(bad);
        const zentrav::Status saved = t.SaveToFile(bad);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), "1-Unable to open the file for writing");
    }
    // The superuser can write into a read-only directory, so this case runs only for other users.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(root.Path("data").c_str(), 0555), 0);
        const zentrav::Status saved = t.SaveToFile(path);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), "1-Unable to open the file for writing");
        ASSERT_EQ(::chmod(root.Path("data").c_str(), 0755), 0);
    }

    // Writing fails half-way (a file size limit acts like a full disk).
    struct sigaction ignore {
    }, previous{};
    // SIGXFSZ is ignored so that going over the size limit makes the write fail with an error
    // instead of ending the process. The 1000-byte limit is smaller than the 4000-byte cell.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const zentrav::Status saved4000 = t.SaveToFile(path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_FALSE(saved4000.ok());
    EXPECT_EQ(saved4000.error().rfind("2-Unable to write the file: ", 0), 0u) << saved4000.error();
    // Unchanged old contents and only two directory entries show that the partial write neither
    // replaced the file nor stayed behind under another name.
    EXPECT_EQ(ReadFile(path), "old contents\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.Path("data")))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names.size(), 2u) << "a temp file was left behind";  // license and quota.csv

    // A later save succeeds and keeps the permission bits.
    ASSERT_TRUE(t.SaveToFile(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 07777 drops the file type, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The file is saved over the name given: a link there (our own) is replaced
// and what it pointed to is left as it was.
TEST(StoreSave, SymbolicLinkIsReplacedNotWrittenThrough) {
    TempRoot root;
    WriteFile(root.Path("real.csv"), "old\n");
    // The link lies in data/ and points to a file outside it. After the save, data/link.csv must
    // be a regular file and the target must still hold "old".
    fs::create_symlink(root.Path("real.csv"), root.Path("data/link.csv"));
    RecordTable t = Table(',', {"a"}, {{"1"}});
    ASSERT_TRUE(t.SaveToFile(root.Path("data/link.csv")));
    EXPECT_FALSE(fs::is_symlink(root.Path("data/link.csv")));
    EXPECT_EQ(ReadFile(root.Path("data/link.csv")), "\"a\"\n\"1\"\n");
    EXPECT_EQ(ReadFile(root.Path("real.csv")), "old\n");
}

// AddField rejects a name equal to an existing one when case is ignored, and names that are empty
// or only spaces, but stores a name with a leading blank as given. Adding a field gives existing
// rows an empty cell. Name lookups ignore case, out-of-range indexes give empty text or false, and
// Clear removes fields and rows.
TEST(StoreFields, AddRenameAndLookup) {
    RecordTable t;
    // A row exists before any field does, to show that AddField widens existing rows.
    t.AppendRow();
    EXPECT_TRUE(t.AddField("Name"));
    EXPECT_FALSE(t.AddField("NAME"));
    EXPECT_FALSE(t.AddField("  "));
    EXPECT_FALSE(t.AddField(""));
    EXPECT_TRUE(t.AddField(" Id"));  // stored as given
    EXPECT_EQ(Fields(t), (std::vector<std::string>{"Name", " Id"}));
    EXPECT_EQ(AllRows(t), (Rows{{"", ""}}));  // the existing row got a cell
    EXPECT_TRUE(t.SetValue("name", "x"));
    EXPECT_EQ(t.GetValue("NAME"), "x");
    EXPECT_FALSE(t.SetValue("missing", "y"));
    EXPECT_EQ(t.GetValue("missing"), "");
    t.RenameField(1, "UserName");
    // Index 9 is out of range, so this rename is ignored.
    t.RenameField(9, "ignored");
    EXPECT_EQ(t.GetValue("username"), "x");
    EXPECT_EQ(t.FieldName(9), "");
    EXPECT_EQ(t.GetCell(1, 2), "");
    EXPECT_FALSE(t.SetValueAt(3, "z"));
    t.Clear();
    EXPECT_EQ(t.FieldCount(), 0);
    EXPECT_TRUE(t.Eof());
}

// First, then Next until Eof, visits the rows in order. The loop ends because Next on the last row
// sets Eof without moving the cursor. With no rows the cursor is 0, and Last, BeginSearch and
// EndSearch return false.
TEST(StoreCursor, LoopVisitsEveryRowOnce) {
    for (int n : {0, 1, 5}) {
        SCOPED_TRACE(n);
        RecordTable t = Table(';', {"v"}, {});
        for (int i = 1; i <= n; ++i) {
            t.AppendRow();
            t.SetValue("v", std::to_string(i));
        }
        std::string seen;
        t.First();
        while (!t.Eof()) {
            seen += t.GetValue("v");
            t.Next();
        }
        EXPECT_EQ(seen, std::string("12345").substr(0, static_cast<std::size_t>(n)));
        if (n > 0) {
            EXPECT_EQ(t.CurrentRowNumber(), n);  // Next on the last row keeps the cursor
            EXPECT_FALSE(t.Next());
            EXPECT_TRUE(t.Eof());
        } else {
            EXPECT_EQ(t.CurrentRowNumber(), 0);
            EXPECT_FALSE(t.Last());
            EXPECT_FALSE(t.BeginSearch());
            EXPECT_FALSE(t.EndSearch());
        }
    }
}

// A failed GoToRow sets Eof and leaves the cursor on row 4. DeleteCurrentRow makes the following
// row current, or the new last row when the last one was deleted. DeleteRow on another row keeps
// the cursor's index, so after rows 2 and 1 go, index 1 lies past the end and no row is current.
TEST(StoreCursor, GoToAndDelete) {
    RecordTable t = Table(';', {"v"}, {{"1"}, {"2"}, {"3"}, {"4"}});
    EXPECT_FALSE(t.GoToRow(9));
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.CurrentRowNumber(), 4);
    EXPECT_TRUE(t.GoToRow(2));
    EXPECT_TRUE(t.DeleteCurrentRow());  // the following row becomes current
    EXPECT_EQ(t.GetValue("v"), "3");
    EXPECT_TRUE(t.Last());
    EXPECT_TRUE(t.DeleteCurrentRow());  // deleting the last: the new last row
    EXPECT_EQ(t.GetValue("v"), "3");
    EXPECT_FALSE(t.DeleteRow(3));
    EXPECT_TRUE(t.First());
    EXPECT_TRUE(t.DeleteRow(2));  // cursor keeps index 1
    EXPECT_EQ(t.GetValue("v"), "1");
    EXPECT_TRUE(t.DeleteRow(1));  // index 1 now past the end
    EXPECT_EQ(t.CurrentRowNumber(), 0);
    EXPECT_TRUE(t.Eof());
    EXPECT_FALSE(t.DeleteCurrentRow());
    EXPECT_TRUE(t.IsEmpty());

    // A loop that deletes as it goes ends.
    RecordTable u = Table(';', {"v"}, {{"a"}, {"b"}, {"a"}});
    // Deleting at the cursor makes the following row current, so the loop calls Next only when it
    // keeps a row. The step count stops it after ten rounds, so a cursor that never moves fails
    // the test instead of hanging it.
    int steps = 0;
    u.First();
    while (!u.Eof() && ++steps < 10) {
        if (u.GetValue("v") == "a") {
            u.DeleteRow(u.CurrentRowNumber());
        } else {
            u.Next();
        }
    }
    EXPECT_LT(steps, 10);
    EXPECT_EQ(AllRows(u), (Rows{{"b"}}));
}

TEST(StoreFind, SearchMarkAndCursorRestore) {
    // A search normally starts after the current row, but after BeginSearch it starts at the
    // current row, so First, BeginSearch and FindText also find row 1. A hit moves the cursor, and
    // a miss returns it to where the search started.
    RecordTable t =
        Table(':', {"UserName", "UserID"}, {{"root", "0"}, {"bob", "501"}, {"amy", "500"}, {"bob", "7"}});
    // Lookup idiom: First, BeginSearch, FindText, EndSearch finds row 1 too.
    t.First();
    t.BeginSearch();
    EXPECT_TRUE(t.FindText("UserName", "=", "root"));
    EXPECT_EQ(t.CurrentRowNumber(), 1);
    t.EndSearch();
    // Without the mark the search starts after the current row.
    EXPECT_FALSE(t.FindText("UserName", "=", "root"));
    EXPECT_EQ(t.CurrentRowNumber(), 1);
    EXPECT_FALSE(t.Eof());
    EXPECT_TRUE(t.FindText("username", "=", "bob"));
    EXPECT_EQ(t.GetValue("UserID"), "501");
    EXPECT_TRUE(t.FindText("UserName", "=", "bob"));
    EXPECT_EQ(t.CurrentRowNumber(), 4);
    // A miss returns to the row where the search started.
    t.GoToRow(2);
    EXPECT_FALSE(t.FindText("UserName", "=", "nobody"));
    EXPECT_EQ(t.CurrentRowNumber(), 2);
    // Numeric finds: UserID >= 500, as the pickers list accounts.
    std::vector<std::string> found;
    t.First();
    // Each hit moves the cursor and the next FindFloat starts after it, so the loop collects rows
    // 2 and 3 (501 and 500) but not row 1 (0) or row 4 (7). An operator FindFloat does not know,
    // such as LIKE, finds nothing.
    t.BeginSearch();
    while (t.FindFloat("UserID", ">=", 500)) found.push_back(t.GetValue("UserName"));
    t.EndSearch();
    EXPECT_EQ(found, (std::vector<std::string>{"bob", "amy"}));
    EXPECT_FALSE(t.FindFloat("UserID", "LIKE", 500));
    // Without a current row the search starts at row 1; a miss leaves no
    // current row, with Eof.
    RecordTable u = Table(';', {"v"}, {{"1"}, {"2"}});
    // Deleting the last row while it is current leaves no current row, and from there a search
    // starts at row 1.
    u.DeleteRow(2);
    ASSERT_EQ(u.CurrentRowNumber(), 0);
    EXPECT_FALSE(u.FindText("v", "=", "x"));
    EXPECT_EQ(u.CurrentRowNumber(), 0);
    EXPECT_TRUE(u.Eof());
    EXPECT_TRUE(u.FindText("v", "=", "1"));
    EXPECT_EQ(u.CurrentRowNumber(), 1);
    // An empty table: nothing to find.
    RecordTable empty = Table(';', {"v"}, {});
    EXPECT_FALSE(empty.FindText("v", "<", "z"));
}

// MatchCurrent compares the current cell with the argument. The comparison operators compare bytes
// and respect case, so a high byte is greater than "z", while LIKE ignores case for ASCII letters.
// "==" and an empty operator are not recognised and give false.
TEST(StoreFind, TextOperators) {
    struct Case {
        const char* cell;
        const char* op;
        const char* arg;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"abc", "=", "abc", true},      {"abc", "=", "ABC", false},      {"ab", "<", "abc", true},
        {"abc", ">", "ab", true},       {"b", ">=", "abc", true},        {"abc", "<=", "abc", true},
        {"\xB0\xA1", ">", "z", true},   {"Tokyo", "like", "t*yO", true}, {"Tokyo", "like", "t*o", false},
        {"Tokyo", "LIKE", "x*", false}, {"abc", "==", "abc", false},     {"abc", "", "abc", false},
    };
    RecordTable t = Table(';', {"f"}, {{""}});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cell) + " " + c.op + " " + c.arg);
        t.SetValue("f", c.cell);
        EXPECT_EQ(t.MatchCurrent("f", c.op, c.arg), c.expected);
    }
}

// In these cases ? is one character, # one digit, and [..] a set or range, with ! to negate it. A
// * jumps to the first place the next pattern element matches and never backtracks: for "abXcdXe"
// with "a*Xe" it stops at the first X, and then "e" fails against "c".
TEST(StoreLike, Patterns) {
    struct Case {
        const char* name;
        const char* text;
        const char* pattern;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"literal, any case", "Hello", "hELLO", true},
        {"literal mismatch", "Hello", "Help", false},
        {"? one character", "cat", "c?t", true},
        {"? needs a character", "ct", "c?t", false},
        {"# a digit", "a1", "a#", true},
        {"# not a letter", "ab", "a#", false},
        {"set", "b", "[abc]", true},
        {"range", "M", "[a-z]", true},
        {"negated set", "d", "[!abc]", true},
        {"negated set miss", "a", "[!abc]", false},
        {"unclosed [ is literal", "[a", "[a", true},
        {"final * takes the rest", "report.txt", "rep*", true},
        {"* alone matches empty", "", "*", true},
        {"* skips to the next character", "abcXdef", "a*Xdef", true},
        {"* does not backtrack", "abXcdXe", "a*Xe", false},
        {"*# takes a run of digits", "user123", "user*#", true},
        {"*# needs a digit", "userx", "user*#", false},
        {"*? needs one more character", "ab", "a*?", true},
        {"*? on nothing left", "a", "a*?", false},
        {"** needs one more character", "a", "a**", false},
        {"* before a set", "xxb1", "*[ab]1", true},
        {"pattern exhausted, text left", "abc", "ab", false},
        {"EUC-JP bytes compared as they are", "\xC5\xEC\xB5\xFE", "\xC5\xEC*", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zentrav::LikePattern::Matches(c.text, c.pattern), c.expected);
    }
}

// SortBy compares cells as bytes, so "10" sorts before "3" and a high byte sorts after the digits;
// rows with equal keys are all kept. The cursor keeps its index, 2, rather than following its row.
// A missing field and a table of one row both return false.
TEST(StoreSort, OrdersByBytesAndKeepsCursorIndex) {
    RecordTable t = Table(',', {"msg_no", "s"},
                          {{"3", "c"}, {"10", "x"}, {"0", "a"}, {"9", "z"}, {"3", "d"}, {"\xB0", "e"}});
    t.GoToRow(2);
    ASSERT_TRUE(t.SortBy("MSG_NO", true));
    std::vector<std::string> keys;
    for (int r = 1; r <= t.RowCount(); ++r) keys.push_back(t.GetCell(1, r));
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "10", "3", "3", "9", "\xB0"}));
    EXPECT_EQ(t.CurrentRowNumber(), 2);
    ASSERT_TRUE(t.SortBy("msg_no", false));
    EXPECT_EQ(t.GetCell(1, 1), "\xB0");
    EXPECT_EQ(t.GetCell(1, 6), "0");
    EXPECT_FALSE(t.SortBy("missing", true));

    RecordTable one = Table(',', {"a"}, {{"1"}});
    EXPECT_FALSE(one.SortBy("a", true));

    // Larger tables, many equal keys: a permutation that is ordered.
    RecordTable big = Table(',', {"k", "id"}, {});
    for (int i = 0; i < 3000; ++i) {
        big.AppendRow();
        // (i * 7919) % 97 spreads 3000 rows over 97 keys, about 31 rows per key. The check needs
        // byte order between neighbouring rows and every id exactly once.
        big.SetValue("k", std::to_string((i * 7919) % 97));
        big.SetValue("id", std::to_string(i));
    }
    ASSERT_TRUE(big.SortBy("k", true));
    std::vector<bool> seen(3000, false);
    for (int r = 1; r <= big.RowCount(); ++r) {
        if (r > 1) {
            ASSERT_LE(big.GetCell(1, r - 1), big.GetCell(1, r));
        }
        seen[static_cast<std::size_t>(std::stoi(big.GetCell(2, r)))] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

TEST(StoreHelpers, TextToFloat) {
    struct Case {
        const char* text;
        double expected;
    };
    // These cases fix the reading: "." or "," as the decimal mark, signs and exponents accepted,
    // "0012" as 12 and " 42 MB" as 42. "12-3", "1.", ".5", "1,000.5", "1e", "-" and the
    // out-of-range "1e999" all give 0.
    const std::vector<Case> cases = {
        {"500", 500},   {"1,5", 1.5}, {"1.5", 1.5}, {"1e3", 1000}, {"-2.5E-1", -0.25}, {"+7", 7},
        {"12-3", 0},    {"abc", 0},   {"", 0},      {"1.", 0},     {".5", 0},          {"1,000.5", 0},
        {" 42 MB", 42}, {"1e", 0},    {"-", 0},     {"1e999", 0},  {"0012", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(zentrav::TextToFloat(c.text), c.expected);
    }
}

// Only spaces are trimmed; tabs stay where they are.
TEST(StoreHelpers, TrimSpaces) {
    EXPECT_EQ(zentrav::TrimSpaces("  a b  "), "a b");
    EXPECT_EQ(zentrav::TrimSpaces("\ta\t"), "\ta\t");
    EXPECT_EQ(zentrav::TrimSpaces("   "), "");
}

}  // namespace
