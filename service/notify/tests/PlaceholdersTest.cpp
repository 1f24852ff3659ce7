// Binding notice command templates: where each placeholder stands for the
// shell decides the reference written for it. The commands themselves run in
// NotifierTest, through the real runner and /bin/sh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notify/Placeholders.h"

namespace zentrav::service {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Names = std::vector<std::string>;

// Expected variable names for the two placeholders used most, shared by the cases below so each
// case lists only the names its own template uses.
const std::string File = "ZENTRAV_FILE_NAME";
const std::string Alias = "ZENTRAV_USER_ALIAS";

// One binding case: the template as configured, the exact command line expected after binding, the
// environment variable names in order of first use, and the names that stand inside $(( ));
// arithmetic defaults to empty because only one case uses it.
struct BindCase {
    const char* name;
    std::string commandTemplate;
    std::string commandLine;
    Names variables;
    Names arithmetic = {};
};

// The expected lines follow one rule. Unquoted, a placeholder becomes "${NAME}". Inside double
// quotes it becomes just ${NAME}, since the quotes already stand. Inside single quotes the quote
// is closed, "${NAME}" is written, and a new quote is opened, so '%FileName%' becomes
// ''"${ZENTRAV_FILE_NAME}"''. A name is listed once however often it appears, as the "placeholder
// twice" case shows.
TEST(BindCommandTemplateTest, EachPlaceholderBecomesAReferenceQuotedForWhereItStands) {
    // Some cases also rewrite the text beside a placeholder. An unquoted backslash before it is
    // dropped, while inside double quotes it is doubled so it stays a literal backslash. A lone $
    // before it becomes \$ so it cannot join the inserted ${, but $$ stays as it is. Names are
    // matched case by case, so %filename%, a name split by quotes and stray percent signs are all
    // left as written.
    const BindCase cases[] = {
        {"no placeholder", "echo hi | cat >/tmp/x 2>&1; true", "echo hi | cat >/tmp/x 2>&1; true", {}},
        {"unquoted", "notify %FileName%", "notify \"${ZENTRAV_FILE_NAME}\"", {File}},
        {"single quotes", "notify '%FileName%'", "notify ''\"${ZENTRAV_FILE_NAME}\"''", {File}},
        {"double quotes", "notify \"%FileName%\"", "notify \"${ZENTRAV_FILE_NAME}\"", {File}},
        {"mixed quotes",
         "notify 'a'\"b %UserAlias%\"'%FileName%'",
         "notify 'a'\"b ${ZENTRAV_USER_ALIAS}\"''\"${ZENTRAV_FILE_NAME}\"''",
         {Alias, File}},
        {"escaped quote outside quotes opens nothing",
         "notify \\'%FileName%\\' \\\"%UserAlias%",
         "notify \\'\"${ZENTRAV_FILE_NAME}\"\\' \\\"\"${ZENTRAV_USER_ALIAS}\"",
         {File, Alias}},
        {"escaped quote inside double quotes closes nothing",
         "notify \"\\\"%FileName%\\\"\"",
         "notify \"\\\"${ZENTRAV_FILE_NAME}\\\"\"",
         {File}},
        {"backslash inside single quotes escapes nothing",
         "notify 'a\\'%FileName%",
         "notify 'a\\'\"${ZENTRAV_FILE_NAME}\"",
         {File}},
        {"backslash before the placeholder",
         "notify \\%FileName% \"\\%FileName%\"",
         "notify \"${ZENTRAV_FILE_NAME}\" \"\\\\${ZENTRAV_FILE_NAME}\"",
         {File}},
        {"escaped backslash before the placeholder",
         "notify \\\\%FileName% \"\\\\%FileName%\"",
         "notify \\\\\"${ZENTRAV_FILE_NAME}\" \"\\\\${ZENTRAV_FILE_NAME}\"",
         {File}},
        {"dollar before the placeholder",
         "notify $%FileName% \"$%FileName%\" '$%FileName%' $$%FileName%",
         "notify \\$\"${ZENTRAV_FILE_NAME}\" \"\\$${ZENTRAV_FILE_NAME}\" '$'\"${ZENTRAV_FILE_NAME}\"'' "
         "$$\"${ZENTRAV_FILE_NAME}\"",
         {File}},
        {"$'...' is a dollar and single quotes",
         "notify $'%FileName%'",
         "notify $''\"${ZENTRAV_FILE_NAME}\"''",
         {File}},
        {"placeholder twice",
         "notify %FileName%%FileName%",
         "notify \"${ZENTRAV_FILE_NAME}\"\"${ZENTRAV_FILE_NAME}\"",
         {File}},
        {"command substitution starts its own quoting",
         "notify \"$(basename '%FileName%')\" '$(%UserAlias%)'",
         "notify \"$(basename ''\"${ZENTRAV_FILE_NAME}\"'')\" '$('\"${ZENTRAV_USER_ALIAS}\"')'",
         {File, Alias}},
        {"parentheses inside a command substitution",
         "notify $( (echo %FileName%) )\"%UserAlias%\"",
         "notify $( (echo \"${ZENTRAV_FILE_NAME}\") )\"${ZENTRAV_USER_ALIAS}\"",
         {File, Alias}},
        {"backquotes inside double quotes",
         "notify \"`basename %FileName%`\"",
         "notify \"`basename \\\"${ZENTRAV_FILE_NAME}\\\"`\"",
         {File}},
        {"backquotes outside quotes",
         "notify `basename '%FileName%'` `date`",
         "notify `basename ''\"${ZENTRAV_FILE_NAME}\"''` `date`",
         {File}},
        {"escapes inside backquotes",
         "notify `echo \\$HOME %FileName%`",
         "notify `echo $HOME \"${ZENTRAV_FILE_NAME}\"`",
         {File}},
        {"arithmetic",
         "test $((%NowSize% * 2)) -gt \"$((%MaximumSize%))\" && notify %NowSize%",
         "test $((${ZENTRAV_NOW_SIZE} * 2)) -gt \"$((${ZENTRAV_MAXIMUM_SIZE}))\" && notify "
         "\"${ZENTRAV_NOW_SIZE}\"",
         {"ZENTRAV_NOW_SIZE", "ZENTRAV_MAXIMUM_SIZE"},
         {"ZENTRAV_NOW_SIZE", "ZENTRAV_MAXIMUM_SIZE"}},
        {"parameter expansion", "notify ${X:-%FileName%}", "notify ${X:-\"${ZENTRAV_FILE_NAME}\"}", {File}},
        {"a comment keeps its placeholders and its quotes",
         "notify %FileName% # it's %UserAlias%\nnotify '%UserAlias%'",
         "notify \"${ZENTRAV_FILE_NAME}\" # it's %UserAlias%\nnotify ''\"${ZENTRAV_USER_ALIAS}\"''",
         {File, Alias}},
        {"a hash inside a word starts no comment",
         "notify a#'%FileName%'",
         "notify a#''\"${ZENTRAV_FILE_NAME}\"''",
         {File}},
        {"a placeholder split by quotes is no placeholder",
         "notify %File'Name'% %File\"\"Name% %filename%",
         "notify %File'Name'% %File\"\"Name% %filename%",
         {}},
        {"percent signs of the template",
         "date +%Y%m%d-%FileName%%",
         "date +%Y%m%d-\"${ZENTRAV_FILE_NAME}\"%",
         {File}},
        {"every placeholder",
         "n %UserName% %UserAlias% %Directory% %NowSize% %WarningSize% %MaximumSize% %FileName% %Unit%",
         "n \"${ZENTRAV_USER_NAME}\" \"${ZENTRAV_USER_ALIAS}\" \"${ZENTRAV_DIRECTORY}\" "
         "\"${ZENTRAV_NOW_SIZE}\" "
         "\"${ZENTRAV_WARNING_SIZE}\" \"${ZENTRAV_MAXIMUM_SIZE}\" \"${ZENTRAV_FILE_NAME}\" "
         "\"${ZENTRAV_UNIT}\"",
         {"ZENTRAV_USER_NAME", "ZENTRAV_USER_ALIAS", "ZENTRAV_DIRECTORY", "ZENTRAV_NOW_SIZE",
          "ZENTRAV_WARNING_SIZE", "ZENTRAV_MAXIMUM_SIZE", "ZENTRAV_FILE_NAME", "ZENTRAV_UNIT"}},
        {"EUC-JP bytes",
         "notify '\xbb\xb3\xc5\xc4 %FileName%'",
         "notify '\xbb\xb3\xc5\xc4 '\"${ZENTRAV_FILE_NAME}\"''",
         {File}},
    };
    // SCOPED_TRACE tags every failure with the case name, so a mismatch shows which template
    // broke.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<BoundCommand> bound = BindCommandTemplate(c.commandTemplate);
        // ASSERT_TRUE returns from the whole test, so a refused template also stops the cases
        // after it; value() is read only once ok() holds.
        ASSERT_TRUE(bound.ok()) << bound.error();
        EXPECT_EQ(bound.value().commandLine, c.commandLine);
        // Both name lists are compared as ordered vectors, so order and the absence of duplicates
        // both count.
        EXPECT_EQ(bound.value().variables, c.variables);
        EXPECT_EQ(bound.value().arithmeticVariables, c.arithmetic);
    }
}

// The shell would refuse these too; the scan and the shell could disagree on
// where such a template ends, so it is not run at all.
TEST(BindCommandTemplateTest, ATemplateThatEndsInsideAQuoteOrSubstitutionIsRefused) {
    // Each template leaves a quote, an escaped closing quote, $( ), backquotes or $(( open at its
    // end. In the backquote case the doubled backslash collapses to one inside the backquotes, so
    // the inner command sees \' and then an unclosed quote. The last case shows that refusal does
    // not depend on any placeholder being present.
    const struct {
        const char* name;
        std::string commandTemplate;
    } cases[] = {
        {"single quote", "notify '%FileName%"},
        {"double quote", "notify \"%FileName%"},
        {"escaped closing quote", "notify \"%FileName%\\\""},
        {"command substitution", "notify $(basename %FileName%"},
        {"quote inside a command substitution", "notify $(basename '%FileName%)"},
        {"backquotes", "notify `basename %FileName%"},
        {"quote inside backquotes", "notify `echo \\\\'%FileName%'`"},
        {"arithmetic", "notify $((%NowSize% + 1)"},
        {"no placeholder at all", "echo 'it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<BoundCommand> bound = BindCommandTemplate(c.commandTemplate);
        // On an unexpected success the streamed command line shows what the scan produced.
        ASSERT_FALSE(bound.ok()) << bound.value().commandLine;
        // Every refusal carries "not run" in its message, whatever the cause.
        EXPECT_THAT(bound.error(), HasSubstr("not run"));
    }
}

// The alias and path hold shell syntax, $(id) and backquotes, so a value that reached the command
// text instead of the environment would run. The unit value "2" is expected to show as KByte
// further down.
QuotaEntry Entry() {
    QuotaEntry row;
    row.userName = "taro";
    row.userAlias = "'$(id)'";
    row.path = "/home/\"`id`\"";
    row.maximum = {"100"};
    row.warningSize = {"80"};
    row.unit = {"2"};
    return row;
}

// The command line holds only references, and the values travel in the environment, one entry per
// distinct placeholder in order of first use. %UserAlias% is used twice but appears once. The file
// name keeps its line feed as is, because an environment value needs no quoting.
TEST(PrepareNoticeCommandTest, TheEnvironmentCarriesTheValuesTheCommandUses) {
    const Result<NoticeCommand> command = PrepareNoticeCommand(
        Entry(), "notify '%UserAlias%' \"%Directory%\" %FileName% %UserAlias% %Unit%", "120", "/home/a\nb");
    ASSERT_TRUE(command.ok()) << command.error();
    EXPECT_EQ(command.value().commandLine,
              "notify ''\"${ZENTRAV_USER_ALIAS}\"'' \"${ZENTRAV_DIRECTORY}\" \"${ZENTRAV_FILE_NAME}\" "
              "\"${ZENTRAV_USER_ALIAS}\" \"${ZENTRAV_UNIT}\"");
    EXPECT_THAT(command.value().environment,
                ElementsAre("ZENTRAV_USER_ALIAS='$(id)'", "ZENTRAV_DIRECTORY=/home/\"`id`\"",
                            "ZENTRAV_FILE_NAME=/home/a\nb", "ZENTRAV_UNIT=KByte"));
}

// bash evaluates a value in $(( )) as an expression, and runs a command
// substitution in an array subscript there: such a value must be a number.
TEST(PrepareNoticeCommandTest, ValuesInArithmeticMustBeWholeNumbers) {
    // runs tells whether PrepareNoticeCommand must succeed. A name such as %UserAlias% is refused
    // inside $(( )) even when the size is a number. -1 passes as a whole number, an empty size
    // does not, and the same non-numeric size passes outside arithmetic, where it is only quoted.
    const struct {
        const char* name;
        std::string commandTemplate;
        std::string size;
        bool runs;
    } cases[] = {
        {"measured size", "test $((%NowSize% - %MaximumSize%)) -gt 10 && notify", "120", true},
        {"negative number", "exit $((%NowSize% + 1))", "-1", true},
        {"a name in arithmetic", "exit $((%UserAlias%))", "120", false},
        {"a size that is no number", "exit $((%NowSize%))", "a[$(id)]", false},
        {"an empty size", "exit $((%NowSize%))", "", false},
        {"the same value outside arithmetic", "notify %NowSize%", "a[$(id)]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file name is empty, and Entry supplies the maximum of 100, so %MaximumSize% in the
        // first case is a number.
        const Result<NoticeCommand> command = PrepareNoticeCommand(Entry(), c.commandTemplate, c.size, "");
        EXPECT_EQ(command.ok(), c.runs);
        if (!command.ok()) {
            EXPECT_THAT(command.error(), HasSubstr("arithmetic"));
            // The error is checked for the value's $(id) text, so it has to name the placeholder
            // and not repeat what the value held.
            EXPECT_THAT(command.error(), Not(HasSubstr("$(id)")))
                << "the log names the placeholder, not the value";
        }
    }
}

// The log shows a command as it always has, each value one quoted word, but
// a line feed in a value can no longer add lines to the log.
TEST(ExpandPlaceholdersTest, ShownCommandsQuoteEachValueAndEscapeControlBytes) {
    // In ShownCommand mode each value becomes one single-quoted word with each inner ' written as
    // '\'', so '$(id)' turns into ''\''$(id)'\'''. A line feed is written as \n. In the second
    // call the template's own quotes wrap the added word, giving ''/a\nb''.
    QuotaEntry row = Entry();
    EXPECT_EQ(ExpandPlaceholders(row, "notify %UserAlias% %Unit%", "1", "", Substitution::ShownCommand),
              "notify ''\\''$(id)'\\''' 'KByte'");
    EXPECT_EQ(ExpandPlaceholders(row, "notify '%FileName%'", "1", "/a\nb", Substitution::ShownCommand),
              "notify ''/a\\nb''");
}

}  // namespace
}  // namespace zentrav::service

namespace zentrav::service {
namespace {

// The forecast placeholders take what the check cycle's lookup says, in
// texts and through the environment in commands; empty without a lookup.
TEST(ForecastPlaceholdersTest, GrowthAndDaysComeFromTheLookupAndAreEmptyWithout) {
    // lookup tells whether a forecast lookup is installed for this case; text and environment are
    // the expected results of the expansion and of the prepared command.
    struct Case {
        const char* name;
        bool lookup;
        std::string text;
        std::vector<std::string> environment;
    };
    const Case cases[] = {
        {"growing",
         true,
         "+1.5 KByte/day, full in 6 days",
         {"ZENTRAV_GROWTH_PER_DAY=1.5", "ZENTRAV_DAYS_UNTIL_FULL=6"}},
        {"no lookup",
         false,
         "+ KByte/day, full in  days",
         {"ZENTRAV_GROWTH_PER_DAY=", "ZENTRAV_DAYS_UNTIL_FULL="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string looked;
        // The lookup stays installed until the UseForecasts({}) call at the end of the loop.
        // looked records which row's path it was asked for.
        if (c.lookup)
            UseForecasts([&looked](const QuotaEntry& row) {
                looked = row.path;
                // Growth "1.5" and days "6" become the placeholder values; the third field, 6.2,
                // appears in none of the expected outputs here.
                return ForecastPlaceholders{"1.5", "6", 6.2};
            });
        QuotaEntry row;
        row.path = "/home/a";
        row.unit = StoredNumber{"2"};
        // Without a lookup each forecast placeholder expands to empty text, leaving "+ KByte/day"
        // and two spaces before "days".
        EXPECT_EQ(
            ExpandPlaceholders(row, "+%GrowthPerDay% %Unit%/day, full in %DaysUntilFull% days", "1", ""),
            c.text);
        const Result<NoticeCommand> command =
            PrepareNoticeCommand(row, "notify %GrowthPerDay% %DaysUntilFull%", "1", "");
        ASSERT_TRUE(command.ok()) << command.error();
        // The command line is the same with or without a lookup. Only the environment differs, and
        // both variables stay present even when they are empty.
        EXPECT_EQ(command.value().commandLine,
                  "notify \"${ZENTRAV_GROWTH_PER_DAY}\" \"${ZENTRAV_DAYS_UNTIL_FULL}\"");
        EXPECT_EQ(command.value().environment, c.environment);
        // Without a lookup nothing is asked, so looked stays empty.
        EXPECT_EQ(looked, c.lookup ? "/home/a" : "");
        // Resetting the lookup here lets the next case, and later tests, start without one.
        UseForecasts({});
    }
}

}  // namespace
}  // namespace zentrav::service
