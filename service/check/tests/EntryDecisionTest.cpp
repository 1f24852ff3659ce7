// The rules of the check cycle's passes, one named case per row: the row's
// state and limits, its measured size and the facts around it in, the
// transition, the actions in order and the cells written out.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "check/EntryDecision.h"
#include "core/TableFields.h"

namespace zentrav::service {
namespace {

// A row at 100 maximum, 80 warning, normal, without write restriction, with
// an address of its own; cells by short name override it.
QuotaEntry Row(const std::map<std::string, std::string>& cells = {}) {
    QuotaEntry row;
    row.userName = "taro";
    row.path = "/home/taro";
    row.maximum = {"100"};
    row.warningSize = {"80"};
    row.currentSize = {"0"};
    row.unit = {"1"};
    row.mailAddress = "taro@example.com";
    row.restrictWrites = {"0"};
    row.warned = {"0"};
    row.over = {"0"};
    row.ownerBased = {"0"};
    row.messageSet = {"1"};
    for (const auto& [name, value] : cells) {
        if (name == "max") row.maximum = {value};
        if (name == "warn") row.warningSize = {value};
        if (name == "warned") row.warned = {value};
        if (name == "over") row.over = {value};
        if (name == "restrict") row.restrictWrites = {value};
        if (name == "mail") row.mailAddress = value;
    }
    return row;
}

// Every popup on, release notices on; cells override it.
MessageSet Set(const std::map<std::string, std::string>& cells = {}) {
    std::map<std::string, std::string> all = {{"keikoku_popup", "1"},
                                              {"popup", "1"},
                                              {"popup_interval", "1"},
                                              {"release_popup", "1"},
                                              {"release", "1"}};
    for (const auto& [k, v] : cells) all[k] = v;
    RecordTable msg;
    for (std::string_view field : MsgFields) msg.AddField(std::string(field));
    msg.AppendRow();
    for (const auto& [k, v] : all) msg.SetValue(k, v);
    return MessageSetFromRow(msg, 1);
}

std::string Describe(const EntryAction& action) {
    switch (action.type) {
        case EntryAction::Type::Notice:
            return action.notice == NoticeKind::Warning ? "mail:warning"
                   : action.notice == NoticeKind::Over  ? "mail:over"
                                                        : "mail:release";
        case EntryAction::Type::Popup:
            return action.popup == PopupKind::Warning      ? "popup:warning"
                   : action.popup == PopupKind::Over       ? "popup:over"
                   : action.popup == PopupKind::RepeatOver ? "popup:repeat"
                                                           : "popup:release";
        case EntryAction::Type::Restrict:
            return action.logged ? "restrict+log" : "restrict";
        case EntryAction::Type::Release:
            break;
    }
    return action.logged ? "release+log" : "release";
}

std::string Cells(const QuotaEntry& row) {
    return "now=" + row.currentSize.text + " max=" + row.maximum.text + " warn=" + row.warningSize.text +
           " warned=" + row.warned.text + " over=" + row.over.text;
}

struct Case {
    const char* name;
    CheckPass pass;
    QuotaEntry row;
    std::int64_t size;
    MessageSet set;
    Transition transition;
    std::vector<std::string> actions;
    std::string next;  // Cells() written once the actions went through
    // Facts besides the row and the size.
    bool directory = true;
    bool restricted = false;
    bool noticeConditions = true;
    std::string failure = {};  // empty: none
};

constexpr auto Full = CheckPass::Full;
constexpr auto Light = CheckPass::Light;
constexpr auto Repeat = CheckPass::Repeat;
using T = Transition;

const std::vector<Case>& Cases() {
    // clang-format off
    static const std::vector<Case> cases = {
        // Directory entries under the full check.
        {"below the warning size: normal", Full, Row(), 50, Set(), T::None, {},
         "now=50 max=100 warn=80 warned=0 over=0"},
        {"exactly the warning size is no warning", Full, Row(), 80, Set(), T::None, {},
         "now=80 max=100 warn=80 warned=0 over=0"},
        {"crossing the warning size: warning notice and popup", Full, Row(), 90, Set(), T::Warning,
         {"mail:warning", "popup:warning"}, "now=90 max=100 warn=80 warned=1 over=0"},
        {"exactly the maximum is a warning, not over", Full, Row(), 100, Set(), T::Warning,
         {"mail:warning", "popup:warning"}, "now=100 max=100 warn=80 warned=1 over=0"},
        {"warned already: nothing again", Full, Row({{"warned", "1"}}), 90, Set(), T::None, {},
         "now=90 max=100 warn=80 warned=1 over=0"},
        {"warning without mail server or address: popup only, still marked", Full, Row(), 90, Set(), T::Warning,
         {"popup:warning"}, "now=90 max=100 warn=80 warned=1 over=0", true, false, false},
        {"warning with popups off: mail only", Full, Row(), 90, Set({{"keikoku_popup", "0"}}), T::Warning,
         {"mail:warning"}, "now=90 max=100 warn=80 warned=1 over=0"},
        {"over from normal: over notice and popup", Full, Row(), 120, Set(), T::Over,
         {"mail:over", "popup:over"}, "now=120 max=100 warn=80 warned=0 over=1"},
        {"over from warning keeps the warning mark", Full, Row({{"warned", "1"}}), 120, Set(), T::Over,
         {"mail:over", "popup:over"}, "now=120 max=100 warn=80 warned=1 over=1"},
        {"over already: nothing sent", Full, Row({{"over", "1"}}), 130, Set(), T::None, {},
         "now=130 max=100 warn=80 warned=0 over=1"},
        {"over flag neither 0 nor 1 counts as over", Full, Row({{"over", "x"}}), 130, Set(), T::None, {},
         "now=130 max=100 warn=80 warned=0 over=x"},
        {"over with restriction: restricted last, logged", Full, Row({{"restrict", "1"}}), 120, Set(), T::Over,
         {"mail:over", "popup:over", "restrict+log"}, "now=120 max=100 warn=80 warned=0 over=1"},
        {"over and restricted already: restricted again, not logged", Full,
         Row({{"restrict", "1"}, {"over", "1"}}), 120, Set(), T::None, {"restrict"},
         "now=120 max=100 warn=80 warned=0 over=1", true, true},
        {"back between the limits: release notice first, warning kept", Full,
         Row({{"restrict", "1"}, {"over", "1"}, {"warned", "1"}}), 90, Set(), T::Release,
         {"mail:release", "release+log"}, "now=90 max=100 warn=80 warned=1 over=0", true, true},
        {"back between the limits never warned: release, then the warning", Full,
         Row({{"restrict", "1"}, {"over", "1"}}), 90, Set(), T::Release,
         {"mail:release", "release+log", "mail:warning", "popup:warning"},
         "now=90 max=100 warn=80 warned=1 over=0", true, true},
        {"back below the warning size: release, normal", Full,
         Row({{"restrict", "1"}, {"over", "1"}, {"warned", "1"}}), 50, Set(), T::Release,
         {"mail:release", "release+log"}, "now=50 max=100 warn=80 warned=0 over=0", true, true},
        {"release notices off in the set: released without one", Full,
         Row({{"restrict", "1"}, {"over", "1"}, {"warned", "1"}}), 50, Set({{"release", "0"}}), T::Release,
         {"release+log"}, "now=50 max=100 warn=80 warned=0 over=0", true, true},
        {"restricted without the over mark: released, no notice", Full, Row({{"restrict", "1"}}), 50, Set(),
         T::None, {"release+log"}, "now=50 max=100 warn=80 warned=0 over=0", true, true},
        {"not restricted under the maximum: released without a word", Full, Row({{"restrict", "1"}}), 50, Set(),
         T::None, {"release"}, "now=50 max=100 warn=80 warned=0 over=0"},
        {"over without restriction: never restricted", Full, Row({{"over", "1"}}), 50, Set(), T::Release, {},
         "now=50 max=100 warn=80 warned=0 over=0"},
        {"maximum 0: one unit is over", Full, Row({{"max", "0"}, {"warn", "0"}}), 1, Set(), T::Over,
         {"mail:over", "popup:over"}, "now=1 max=0 warn=0 warned=0 over=1"},
        {"maximum 0: nothing measured is normal", Full, Row({{"max", "0"}, {"warn", "0"}}), 0, Set(), T::None,
         {}, "now=0 max=0 warn=0 warned=0 over=0"},
        {"blanks around a limit are read", Full, Row({{"max", " 100 "}}), 120, Set(), T::Over,
         {"mail:over", "popup:over"}, "now=120 max= 100  warn=80 warned=0 over=1"},
        {"bad maximum: size recorded, pass ends", Full, Row({{"max", "abc"}}), 50, Set(), T::None, {},
         "now=50 max=abc warn=80 warned=0 over=0", true, false, true, "'abc' is not a valid integer value"},
        {"bad warning size: found after the release", Full,
         Row({{"restrict", "1"}, {"over", "1"}, {"warn", "8O"}}), 90, Set(), T::Release,
         {"mail:release", "release+log"}, "now=90 max=100 warn=8O warned=0 over=1", true, true, true,
         "'8O' is not a valid integer value"},
        {"bad warning size is not read when over", Full, Row({{"warn", "x"}}), 120, Set(), T::Over,
         {"mail:over", "popup:over"}, "now=120 max=100 warn=x warned=0 over=1"},
        // Single-file entries: no over state, the limits follow the file.
        {"file over: over notice, limits raised to it", Full, Row(), 120, Set(), T::Over,
         {"mail:over", "popup:over"}, "now=120 max=120 warn=120 warned=0 over=0", false},
        {"file over with restriction: restricted too", Full, Row({{"restrict", "1"}}), 120, Set(), T::Over,
         {"mail:over", "popup:over", "restrict+log"}, "now=120 max=120 warn=120 warned=0 over=0", false},
        {"file between the limits: normal", Full, Row({{"warned", "1"}}), 90, Set(), T::None, {},
         "now=90 max=100 warn=80 warned=0 over=0", false},
        {"file exactly at the warning size: normal", Full, Row(), 80, Set(), T::None, {},
         "now=80 max=100 warn=80 warned=0 over=0", false},
        {"file shrunk below the warning size: warning, limits lowered, marked", Full, Row(), 50, Set(),
         T::Warning, {"mail:warning", "popup:warning"}, "now=50 max=50 warn=50 warned=1 over=0", false},
        {"file shrunk, notice to the administrator only: not marked", Full, Row({{"mail", ""}}), 50, Set(),
         T::Warning, {"mail:warning", "popup:warning"}, "now=50 max=50 warn=50 warned=0 over=0", false},
        {"file shrunk without mail server: popup, not marked", Full, Row(), 50, Set(), T::Warning,
         {"popup:warning"}, "now=50 max=50 warn=50 warned=0 over=0", false, false, false},
        {"file shrunk, warned already: limits stay", Full, Row({{"warned", "1"}}), 50, Set(), T::None, {},
         "now=50 max=100 warn=80 warned=1 over=0", false},
        // The light pass: rows marked over only.
        {"light: still over: size recorded, restricted again", Light, Row({{"restrict", "1"}, {"over", "1"}}),
         130, Set(), T::None, {"restrict"}, "now=130 max=100 warn=80 warned=0 over=1", true, true},
        {"light: still over, write bit given back by hand: restricted, logged", Light,
         Row({{"restrict", "1"}, {"over", "1"}}), 130, Set(), T::None, {"restrict+log"},
         "now=130 max=100 warn=80 warned=0 over=1"},
        {"light: back under: release notice, popup, then release", Light,
         Row({{"restrict", "1"}, {"over", "1"}, {"warned", "1"}}), 50, Set(), T::Release,
         {"mail:release", "popup:release", "release+log"}, "now=50 max=100 warn=80 warned=1 over=0", true,
         true},
        {"light: back under without mail server: popup and release", Light,
         Row({{"restrict", "1"}, {"over", "1"}}), 90, Set(), T::Release, {"popup:release", "release+log"},
         "now=90 max=100 warn=80 warned=0 over=0", true, true, false},
        {"light: back under, not restricted: released without a word", Light,
         Row({{"restrict", "1"}, {"over", "1"}}), 90, Set(), T::Release, {"release"},
         "now=90 max=100 warn=80 warned=0 over=0"},
        {"light: back under without restriction: the mark only", Light, Row({{"over", "1"}}), 90, Set(),
         T::Release, {}, "now=90 max=100 warn=80 warned=0 over=0"},
        {"light: bad maximum: nothing written", Light, Row({{"over", "1"}, {"max", "abc"}}), 90, Set(), T::None,
         {}, "now=0 max=abc warn=80 warned=0 over=1", true, false, true, "'abc' is not a valid integer value"},
        // The repeat notice: never a change of state.
        {"repeat: still over: over notice and repeat popup", Repeat, Row({{"over", "1"}}), 130, Set(), T::None,
         {"mail:over", "popup:repeat"}, "now=0 max=100 warn=80 warned=0 over=1"},
        {"repeat: popup not repeated by the set: notice only", Repeat, Row({{"over", "1"}}), 130,
         Set({{"popup_interval", "0"}}), T::None, {"mail:over"}, "now=0 max=100 warn=80 warned=0 over=1"},
        {"repeat: without mail server: popup only", Repeat, Row({{"over", "1"}}), 130, Set(), T::None,
         {"popup:repeat"}, "now=0 max=100 warn=80 warned=0 over=1", true, false, false},
        {"repeat: exactly the maximum: nothing", Repeat, Row({{"over", "1"}}), 100, Set(), T::None, {},
         "now=0 max=100 warn=80 warned=0 over=1"},
        {"repeat: restriction is not its business", Repeat, Row({{"over", "1"}, {"restrict", "1"}}), 130,
         Set({{"popup", "0"}}), T::None, {"mail:over"}, "now=0 max=100 warn=80 warned=0 over=1"},
        {"repeat: bad maximum ends the pass", Repeat, Row({{"over", "1"}, {"max", "1e3"}}), 130, Set(), T::None,
         {}, "now=0 max=1e3 warn=80 warned=0 over=1", true, false, true, "'1e3' is not a valid integer value"},
    };
    // clang-format on
    return cases;
}

TEST(EntryDecisionTest, RulesOfThePasses) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        EntryFacts facts;
        facts.pass = c.pass;
        facts.row = c.row;
        facts.size = c.size;
        facts.directory = c.directory;
        facts.restricted = c.restricted;
        facts.noticeConditions = c.noticeConditions;
        const EntryDecision decision = Decide(facts, c.set);

        std::vector<std::string> actions;
        for (const EntryAction& action : decision.actions) actions.push_back(Describe(action));
        EXPECT_EQ(actions, c.actions);
        EXPECT_EQ(decision.transition, c.transition);
        EXPECT_EQ(decision.failure.value_or(""), c.failure);
        // Only the full check records the size before its notices.
        QuotaEntry measured = c.row;
        if (c.pass == Full) measured.currentSize = StoredNumber::Of(c.size);
        EXPECT_EQ(decision.measured, measured);
        EXPECT_EQ(Cells(decision.next), c.next);
        // Only the state cells ever change.
        QuotaEntry fixed = decision.next;
        fixed.currentSize = c.row.currentSize;
        fixed.maximum = c.row.maximum;
        fixed.warningSize = c.row.warningSize;
        fixed.warned = c.row.warned;
        fixed.over = c.row.over;
        EXPECT_EQ(fixed, c.row);
    }
}

TEST(NoticeStillDueTest, AKeptMailIsSentOnlyWhileTheEntrysStateAsksForIt) {
    struct Case {
        const char* name;
        NoticeKind kind;
        QuotaEntry state;
        bool directory;
        bool due;
    };
    const Case cases[] = {
        {"over notice while over", NoticeKind::Over, Row({{"over", "1"}}), true, true},
        {"over notice, over flag neither 0 nor 1", NoticeKind::Over, Row({{"over", "x"}}), true, true},
        {"over notice after the release", NoticeKind::Over, Row({{"warned", "1"}}), true, false},
        {"warning while warned", NoticeKind::Warning, Row({{"warned", "1"}}), true, true},
        {"warning once over", NoticeKind::Warning, Row({{"warned", "1"}, {"over", "1"}}), true, false},
        {"warning back to normal", NoticeKind::Warning, Row(), true, false},
        {"release while under the maximum", NoticeKind::Release, Row({{"warned", "1"}}), true, true},
        {"release once over again", NoticeKind::Release, Row({{"over", "1"}}), true, false},
        {"file entry: until a newer notice", NoticeKind::Over, Row(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NoticeStillDue(c.kind, c.state, c.directory), c.due);
    }
}

}  // namespace
}  // namespace zentrav::service
