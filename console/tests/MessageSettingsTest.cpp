/*
 * Tests the table-side logic under the message pages. It covers how one set's row of the message
 * table reads into a MessageSetForm and writes back, how missing set rows are made, and how
 * switching writes the shown form before reading the chosen one. It also checks the stock texts,
 * which controls each combination of boxes enables, the save check and the shell quoting of picked
 * paths. TableWithSets, Put and Get build the table and address set s at row s + 1, so a test can
 * seed one cell and read any cell back. The parameterised suites run one body over every text
 * field, every flag and every enabling case.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>

#include "console/MessageSettings.h"
#include "core/TableFields.h"
#include "core/jcode.h"
#include "core/records.h"

using namespace zentrav;
using namespace zentrav::console;
namespace f = zentrav::fields::msg;

namespace {

// Appends rows for sets 0 to count - 1 with only the set number and the two details values filled;
// count 0 gives the fields and no rows.
RecordTable TableWithSets(int count) {
    RecordTable msg;
    SetUpProtectedTable(msg);
    DefineFields(msg, MsgFields);
    for (int set = 0; set < count; ++set) {
        msg.AppendRow();
        msg.SetValue(f::MessageSet, std::to_string(set));
        msg.SetValue(f::WarningWithoutDetails, "0");
        msg.SetValue(f::OverWithoutDetails, "1");
    }
    return msg;
}

// ASSERT_TRUE returns only from this helper, so a failed GoToRow skips the write but does not stop
// the calling test.
void Put(RecordTable& msg, int set, std::string_view field, const std::string& value) {
    ASSERT_TRUE(msg.GoToRow(set + 1));
    msg.SetValue(field, value);
}

// Set s is row s + 1.
std::string Get(const RecordTable& msg, int set, std::string_view field) {
    return msg.GetCell(msg.FieldNumber(field), set + 1);
}

// ---- binding, field by field ----

struct TextCase {
    // Suffix of the generated test name.
    const char* name;
    std::string_view field;
    // The form member the field binds to, applied with .* below.
    QString MessageSetForm::*member;
    // Memo fields are seeded with mixed line ends and expected to normalise them to LF.
    bool memo;
};

class TextBinding : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextBinding, ReadsAndWritesItsFieldOnly) {
    const TextCase& c = GetParam();
    RecordTable msg = TableWithSets(10);
    // Cells hold EUC-JP, as the service keeps them.
    Put(msg, 3, c.field, Utf8ToEuc(c.memo ? "一行目\r\n二行目\n三行目" : "件名 | text"));
    const Result<MessageSetForm> read = ReadMessageSet(msg, 3);
    ASSERT_TRUE(read.ok()) << read.error();
    // A CR LF and a bare LF both read as LF; single-line text, bar included, comes back as stored.
    EXPECT_EQ(read.value().*c.member,
              c.memo ? QStringLiteral("一行目\n二行目\n三行目") : QStringLiteral("件名 | text"));
    // The neighbour set is untouched by the read and by the write below.
    MessageSetForm form = read.value();
    // Written text goes back to EUC-JP, and a memo's CR LF is stored as LF.
    form.*c.member = c.memo ? QStringLiteral("a\r\nb") : QStringLiteral("新しい");
    WriteMessageSet(msg, 3, form);
    EXPECT_EQ(Get(msg, 3, c.field), c.memo ? "a\nb" : Utf8ToEuc("新しい"));
    EXPECT_EQ(Get(msg, 2, c.field), "");
    // The write keeps the set number cell.
    EXPECT_EQ(Get(msg, 3, f::MessageSet), "3");
}

// One case per text field: three subjects, bodies and commands, and three pop-up texts, with the
// bodies and pop-up texts as memos.
INSTANTIATE_TEST_SUITE_P(
    EveryTextField, TextBinding,
    ::testing::Values(
        TextCase{"keikoku_subject", f::WarningSubject, &MessageSetForm::warningSubject, false},
        TextCase{"keikoku_body", f::WarningBody, &MessageSetForm::warningBody, true},
        TextCase{"keikoku_cmd", f::WarningCommand, &MessageSetForm::warningCommand, false},
        TextCase{"over_subject", f::OverSubject, &MessageSetForm::overSubject, false},
        TextCase{"over_body", f::OverBody, &MessageSetForm::overBody, true},
        TextCase{"over_cmd", f::OverCommand, &MessageSetForm::overCommand, false},
        TextCase{"release_subject", f::ReleaseSubject, &MessageSetForm::releaseSubject, false},
        TextCase{"release_body", f::ReleaseBody, &MessageSetForm::releaseBody, true},
        TextCase{"release_cmd", f::ReleaseCommand, &MessageSetForm::releaseCommand, false},
        TextCase{"keikoku_popup_msg", f::WarningPopUpText, &MessageSetForm::warningPopUpText, true},
        TextCase{"popup_msg", f::OverPopUpText, &MessageSetForm::overPopUpText, true},
        TextCase{"release_popup_msg", f::ReleasePopUpText, &MessageSetForm::releasePopUpText, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct FlagCase {
    const char* name;
    std::string_view field;
    bool MessageSetForm::*member;
};

class FlagBinding : public ::testing::TestWithParam<FlagCase> {};

// Only the exact string 1 reads as checked; writing normalises any stored value to 1 or 0.
TEST_P(FlagBinding, OnlyOneReadsAsCheckedAndWritesOneOrZero) {
    const FlagCase& c = GetParam();
    // A leading space, Yes and empty all read unchecked; for example stored " 1" reads false and
    // is written back as 0.
    const std::pair<std::string, bool> stored[] = {
        {"1", true}, {"0", false}, {"Yes", false}, {"", false}, {" 1", false}};
    for (const auto& [value, checked] : stored) {
        // A fresh table per value, so an earlier write cannot leak into the next read.
        RecordTable msg = TableWithSets(10);
        Put(msg, 5, c.field, value);
        const Result<MessageSetForm> read = ReadMessageSet(msg, 5);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read.value().*c.member, checked) << "stored \"" << value << "\"";
        MessageSetForm form = read.value();
        WriteMessageSet(msg, 5, form);
        EXPECT_EQ(Get(msg, 5, c.field), checked ? "1" : "0") << "stored \"" << value << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryCheckBox, FlagBinding,
    ::testing::Values(FlagCase{"keikoku_cmd_flg", f::WarningCommandOnly, &MessageSetForm::warningCommandOnly},
                      FlagCase{"over_cmd_flg", f::OverCommandOnly, &MessageSetForm::overCommandOnly},
                      FlagCase{"release", f::ReleaseMail, &MessageSetForm::releaseMail},
                      FlagCase{"release_cmd_flg", f::ReleaseCommandOnly, &MessageSetForm::releaseCommandOnly},
                      FlagCase{"keikoku_popup", f::WarningPopUp, &MessageSetForm::warningPopUp},
                      FlagCase{"popup", f::OverPopUp, &MessageSetForm::overPopUp},
                      FlagCase{"popup_interval", f::OverPopUpRepeats, &MessageSetForm::overPopUpRepeats},
                      FlagCase{"release_popup", f::ReleasePopUp, &MessageSetForm::releasePopUp}),
    [](const auto& info) { return std::string(info.param.name); });

// Details values are radio indices: 0 and 1 select an option, 2 reads as -1 with none selected,
// and the write stores the index as text.
TEST(MessageSettings, DetailsOptionsReadAndWriteTheirIndex) {
    const std::tuple<std::string, int> stored[] = {{"0", 0}, {"1", 1}, {"2", -1}};
    for (const auto& [value, index] : stored) {
        RecordTable msg = TableWithSets(10);
        Put(msg, 1, f::WarningWithoutDetails, value);
        Put(msg, 1, f::OverWithoutDetails, value);
        const Result<MessageSetForm> read = ReadMessageSet(msg, 1);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read.value().warningDetails, index);
        EXPECT_EQ(read.value().overDetails, index);
    }
    RecordTable msg = TableWithSets(10);
    // Only the details members are set; the rest of the form keeps its defaults.
    MessageSetForm form;
    form.warningDetails = 1;
    form.overDetails = 0;
    WriteMessageSet(msg, 1, form);
    EXPECT_EQ(Get(msg, 1, f::WarningWithoutDetails), "1");
    EXPECT_EQ(Get(msg, 1, f::OverWithoutDetails), "0");
}

// A value that is no whole number, empty included, makes ReadMessageSet fail with an error naming
// the field, unlike 2 above, which loads as -1.
TEST(MessageSettings, DetailsThatAreNoWholeNumberFailTheLoad) {
    for (std::string_view field : {f::WarningWithoutDetails, f::OverWithoutDetails}) {
        for (const char* value : {"", "Yes", "1.5"}) {
            RecordTable msg = TableWithSets(10);
            Put(msg, 1, field, value);
            const Result<MessageSetForm> read = ReadMessageSet(msg, 1);
            ASSERT_FALSE(read.ok()) << field << " \"" << value << "\"";
            EXPECT_NE(read.error().find(field), std::string::npos);
        }
    }
}

// ---- working copy and set switching ----

TEST(MessageSettings, MissingSetRowsAreCreatedWithTheirNumberAndKeepTheRest) {
    // Starts with rows for set 4 then set 0, out of order and with gaps.
    RecordTable msg = TableWithSets(0);
    msg.AppendRow();
    msg.SetValue(f::MessageSet, "4");
    msg.SetValue(f::WarningSubject, "set four");
    msg.AppendRow();
    msg.SetValue(f::MessageSet, "0");
    // Afterwards row s + 1 holds set s for every set from 0 to 9, so the set 4 row has moved into
    // place with its subject.
    EnsureMessageSetRows(msg);
    ASSERT_EQ(msg.RowCount(), 10);
    for (int set = 0; set <= 9; ++set) EXPECT_EQ(Get(msg, set, f::MessageSet), std::to_string(set));
    EXPECT_EQ(Get(msg, 4, f::WarningSubject), "set four");
    EXPECT_EQ(Get(msg, 3, f::WarningSubject), "");

    // On a table with no fields the call also defines the 23 message fields.
    RecordTable empty;
    EnsureMessageSetRows(empty);
    EXPECT_EQ(empty.FieldCount(), 23);
    EXPECT_EQ(empty.RowCount(), 10);
}

// SwitchMessageSet takes the shown set, the form typed for it and the chosen set; it writes the
// form into the shown row and returns the chosen row as read.
TEST(MessageSettings, SwitchingWritesTheShownSetAndReadsTheChosenOne) {
    RecordTable msg = TableWithSets(10);
    Put(msg, 3, f::OverSubject, "three");
    MessageSetForm typed;
    typed.warningSubject = QStringLiteral("typed for one");
    typed.releaseMail = true;
    const Result<MessageSetForm> three = SwitchMessageSet(msg, 1, typed, 3);
    ASSERT_TRUE(three.ok());
    EXPECT_EQ(three.value().overSubject, QStringLiteral("three"));
    // Set 1 gets the typed subject and the release flag as 1; set 3's subject stays blank, so the
    // write went to set 1 only.
    EXPECT_EQ(Get(msg, 1, f::WarningSubject), "typed for one");
    EXPECT_EQ(Get(msg, 1, f::ReleaseMail), "1");
    EXPECT_EQ(Get(msg, 3, f::WarningSubject), "");
}

TEST(MessageSettings, SwitchingOnATableWithOneRowNeverTouchesAnotherSet) {
    // A table a save reset to a single row (set 0).
    RecordTable msg = TableWithSets(1);
    Put(msg, 0, f::WarningSubject, "set zero");
    MessageSetForm typed;
    typed.warningSubject = QStringLiteral("for set one");
    // The missing rows are created before writing, so the typed form lands on row 2 and set 7
    // reads back blank with its number in place.
    const Result<MessageSetForm> seven = SwitchMessageSet(msg, 1, typed, 7);
    ASSERT_TRUE(seven.ok()) << seven.error();
    EXPECT_EQ(seven.value().warningSubject, QString());
    EXPECT_EQ(Get(msg, 0, f::WarningSubject), "set zero");
    EXPECT_EQ(Get(msg, 1, f::WarningSubject), "for set one");
    EXPECT_EQ(Get(msg, 7, f::MessageSet), "7");
}

// ---- default texts ----

TEST(MessageSettings, DefaultTextsUseIdeographicSpaces) {
    // Exact texts, placeholders such as %UserAlias% and %Unit% included.
    EXPECT_EQ(DefaultNoticeSubject(), QStringLiteral("ディスク管理者からのお知らせ"));
    // Bodies are LF-separated lines: 7 for warning and release, 8 for over.
    const QStringList warning = DefaultWarningBody().split(QLatin1Char('\n'));
    ASSERT_EQ(warning.size(), 7);
    EXPECT_EQ(warning[0], QStringLiteral("%UserAlias%\u3000様にお知らせいたします。"));
    EXPECT_EQ(warning[3], QStringLiteral("\u3000\u3000\u3000割り当て領域\u3000\u3000\u3000%Directory%"));
    EXPECT_EQ(warning[4],
              QStringLiteral("\u3000\u3000\u3000現在の使用容量\u3000\u3000%NowSize%\u3000%Unit%"));
    EXPECT_EQ(warning[5],
              QStringLiteral("\u3000\u3000\u3000割り当て容量\u3000\u3000\u3000%MaximumSize%\u3000%Unit%"));
    EXPECT_EQ(warning[6], QStringLiteral("です。"));
    const QStringList over = DefaultOverBody().split(QLatin1Char('\n'));
    ASSERT_EQ(over.size(), 8);
    EXPECT_EQ(over[1],
              QStringLiteral("%UserAlias%\u3000様に割り当てたディスク領域が使用限度を超えております。"));
    EXPECT_EQ(over[7], QStringLiteral("至急、ファイル整理をしてくださいますようお願い申し上げます。"));
    const QStringList release = DefaultReleaseBody().split(QLatin1Char('\n'));
    ASSERT_EQ(release.size(), 7);
    EXPECT_EQ(release[1], QStringLiteral("%UserAlias%\u3000様の書込制限を解除いたしました。"));
    // No ASCII space anywhere in the bodies; every gap is U+3000.
    for (const QString& body : {DefaultWarningBody(), DefaultOverBody(), DefaultReleaseBody()})
        EXPECT_FALSE(body.contains(QLatin1Char(' ')));
}

// ---- enabling rules ----

struct LookCase {
    // check sets boxes on a default form; expect checks the looks computed from it.
    const char* name;
    std::function<void(MessageSetForm&)> check;
    std::function<void(const MessagePageLooks&)> expect;
};

// kOff and kGreyed are both disabled and differ only in the second flag.
const ControlLook kOn{true, false};
const ControlLook kOff{false, false};
const ControlLook kGreyed{false, true};

class EnablingRules : public ::testing::TestWithParam<LookCase> {};

// ComputeMessagePageLooks takes only the form, so the looks follow from its flags alone.
TEST_P(EnablingRules, Apply) {
    MessageSetForm form;
    GetParam().check(form);
    GetParam().expect(ComputeMessagePageLooks(form));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EnablingRules,
    ::testing::Values(
        LookCase{"NothingChecked", [](MessageSetForm&) {},
                 [](const MessagePageLooks& l) {
                     EXPECT_EQ(l.warningSubject, kOn);
                     EXPECT_EQ(l.warningBody, kOn);
                     EXPECT_EQ(l.overDefault, kOn);
                     EXPECT_EQ(l.releaseSubject, kGreyed);
                     EXPECT_EQ(l.releaseBody, kGreyed);
                     EXPECT_EQ(l.releaseCommand, kGreyed);
                     EXPECT_EQ(l.releaseDefault, kOff);
                     EXPECT_EQ(l.releaseCommandOnly, kOff);
                     EXPECT_EQ(l.warningPopUpText, kGreyed);
                     EXPECT_EQ(l.overPopUpText, kGreyed);
                     EXPECT_EQ(l.overPopUpRepeats, kOff);
                     EXPECT_EQ(l.releasePopUpText, kGreyed);
                 }},
        LookCase{"WarningCommandOnly", [](MessageSetForm& f) { f.warningCommandOnly = true; },
                 [](const MessagePageLooks& l) {
                     // Command-only disables the warning mail controls and leaves the over ones as
                     // they were.
                     EXPECT_EQ(l.warningSubject, kOff);
                     EXPECT_EQ(l.warningBody, kGreyed);
                     EXPECT_EQ(l.warningDetails, kOff);
                     EXPECT_EQ(l.warningDefault, kOff);
                     EXPECT_EQ(l.warningClear, kOff);
                     EXPECT_EQ(l.overSubject, kOn);
                 }},
        LookCase{"OverCommandOnly", [](MessageSetForm& f) { f.overCommandOnly = true; },
                 [](const MessagePageLooks& l) {
                     EXPECT_EQ(l.overSubject, kOff);
                     EXPECT_EQ(l.overBody, kGreyed);
                     EXPECT_EQ(l.overDetails, kOff);
                     EXPECT_EQ(l.overClear, kOff);
                     EXPECT_EQ(l.warningSubject, kOn);
                 }},
        LookCase{"ReleaseMail", [](MessageSetForm& f) { f.releaseMail = true; },
                 [](const MessagePageLooks& l) {
                     EXPECT_EQ(l.releaseSubject, kOn);
                     EXPECT_EQ(l.releaseBody, kOn);
                     EXPECT_EQ(l.releaseCommand, kOn);
                     EXPECT_EQ(l.releaseDefault, kOn);
                     EXPECT_EQ(l.releaseClear, kOn);
                     EXPECT_EQ(l.releaseCommandOnly, kOn);
                 }},
        LookCase{"ReleaseMailCommandOnly",
                 [](MessageSetForm& f) { f.releaseMail = f.releaseCommandOnly = true; },
                 [](const MessagePageLooks& l) {
                     // Command-only under release keeps the command line and its own box usable
                     // and disables subject, body, default and clear.
                     EXPECT_EQ(l.releaseSubject, kGreyed);
                     EXPECT_EQ(l.releaseBody, kGreyed);
                     EXPECT_EQ(l.releaseCommand, kOn);
                     EXPECT_EQ(l.releaseDefault, kOff);
                     EXPECT_EQ(l.releaseClear, kOff);
                     EXPECT_EQ(l.releaseCommandOnly, kOn);
                 }},
        LookCase{"ReleaseCommandOnlyWithoutReleaseMail",
                 [](MessageSetForm& f) { f.releaseCommandOnly = true; },
                 [](const MessagePageLooks& l) {
                     // Without the release box, command-only changes nothing: the block stays
                     // disabled, its own box too.
                     EXPECT_EQ(l.releaseSubject, kGreyed);
                     EXPECT_EQ(l.releaseCommand, kGreyed);
                     EXPECT_EQ(l.releaseCommandOnly, kOff);
                 }},
        LookCase{"PopUps", [](MessageSetForm& f) { f.warningPopUp = f.overPopUp = f.releasePopUp = true; },
                 [](const MessagePageLooks& l) {
                     // Each pop-up box enables its text; the over one also enables
                     // overPopUpRepeats.
                     EXPECT_EQ(l.warningPopUpText, kOn);
                     EXPECT_EQ(l.overPopUpText, kOn);
                     EXPECT_EQ(l.overPopUpRepeats, kOn);
                     EXPECT_EQ(l.releasePopUpText, kOn);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// CheckMessagesForSave passes on a clean table and otherwise fails with an error naming the set
// and, for a bar, the field.
TEST(MessageSettings, SaveRefusesBarsAndOverlongSetsNamingThem) {
    RecordTable msg = TableWithSets(10);
    EXPECT_TRUE(CheckMessagesForSave(msg));
    // A bar in set 4's over body fails the check.
    Put(msg, 4, f::OverBody, "a|b");
    const Status barChecked = CheckMessagesForSave(msg);
    ASSERT_FALSE(barChecked);
    const QString bar = QString::fromStdString(barChecked.error());
    EXPECT_TRUE(bar.contains(QStringLiteral("メッセージ 4"))) << qPrintable(bar);
    EXPECT_TRUE(bar.contains(QStringLiteral("over_body"))) << qPrintable(bar);

    RecordTable longSet = TableWithSets(10);
    // Half of MaxMessageSetBytes in one body passes.
    Put(longSet, 2, f::WarningBody, std::string(MaxMessageSetBytes / 2, 'x'));
    EXPECT_TRUE(CheckMessagesForSave(longSet));
    // Just over half in the other body of the same set fails, although that body alone stays under
    // the limit, so the limit applies to the set's cells together.
    Put(longSet, 2, f::OverBody, std::string(MaxMessageSetBytes / 2 + 1, 'y'));
    const Status tooLongChecked = CheckMessagesForSave(longSet);
    ASSERT_FALSE(tooLongChecked);
    const QString tooLong = QString::fromStdString(tooLongChecked.error());
    EXPECT_TRUE(tooLong.contains(QStringLiteral("メッセージ 2"))) << qPrintable(tooLong);
}

// Paths of plain characters pass unchanged, non-ASCII letters included; a space or semicolon wraps
// the path in single quotes, and an embedded quote is closed, escaped and reopened as '\''.
TEST(MessageSettings, PickedCommandPathsAreShellQuotedWhenNeeded) {
    EXPECT_EQ(ShellQuotedPath(QStringLiteral("/usr/local/bin/notify.sh")),
              QStringLiteral("/usr/local/bin/notify.sh"));
    EXPECT_EQ(ShellQuotedPath(QStringLiteral("/opt/my tools/run")), QStringLiteral("'/opt/my tools/run'"));
    EXPECT_EQ(ShellQuotedPath(QStringLiteral("/opt/a;b")), QStringLiteral("'/opt/a;b'"));
    EXPECT_EQ(ShellQuotedPath(QStringLiteral("/opt/it's")), QStringLiteral("'/opt/it'\\''s'"));
    EXPECT_EQ(ShellQuotedPath(QStringLiteral("/opt/日本語/run")), QStringLiteral("/opt/日本語/run"));
}

}  // namespace
