// What a pass of the check cycle must do with one quota row now, decided
// from facts alone: the row as stored, its measurement, whether its user's
// writes are withdrawn, whether notices can go out, and its message set. No
// files, sockets or clocks: CheckCycle gathers the facts, calls Decide and
// carries the decision out in one apply step shared by its three passes.
//
// A decision lists its actions in the order they must happen (notices
// before popups; the write restriction last when over and first
// otherwise), and two versions of the row: `measured`, written before the
// first action, and `next`, written after the actions. A notice whose mail
// fails does not hold the row back: the restriction, the popups and the new
// state go ahead, and the apply step keeps the unsent mail for the next
// passes that reach the entry (NoticeStillDue says whether it is still
// worth sending then).
//
// A limit cell that is not a number ends the pass: `failure` holds its text
// and comes after the actions listed before the cell was needed (a bad
// dir_keikoku is found only after the release of the row), with `next`
// left unwritten.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/QuotaEntry.h"
#include "notify/NoticeKind.h"

namespace zentrav::service {

enum class CheckPass {
    Full,    // "EverySetupCheckSub": every row, every state change
    Light,   // "EveryTimeCheckSub": rows marked over, only their release
    Repeat,  // "MailSend": rows marked over and still over, the over notice again
};

// The state change a decision makes. A release that also enters the warning
// state (over, then back between the limits without having been warned) is
// a Release whose actions hold the warning notice as well.
enum class Transition { None, Warning, Over, Release };

enum class PopupKind {
    Warning,     // "ユーザ名" line first, logged (55)
    Over,        // the full check's, not logged
    RepeatOver,  // the repeat pass's, logged (56)
    Release,     // "ユーザ名" line first, logged (57)
};

struct EntryAction {
    enum class Type { Notice, Popup, Restrict, Release };
    Type type = Type::Notice;
    NoticeKind notice = NoticeKind::Warning;  // Type::Notice
    PopupKind popup = PopupKind::Warning;     // Type::Popup
    // Restrict: log the restriction (61) first, the entry was not restricted.
    // Release: log the release (63) when it succeeds, the entry was restricted.
    bool logged = false;

    friend bool operator==(const EntryAction&, const EntryAction&) = default;
};

struct EntryFacts {
    CheckPass pass = CheckPass::Full;
    QuotaEntry row;         // as stored before the pass reached it
    std::int64_t size = 0;  // measured, in the row's unit
    // A plain directory; anything else is a file entry, whose limits
    // follow it instead of an over state.
    bool directory = true;
    // The user's write bits are withdrawn now; asked only when the row
    // restricts writes.
    bool restricted = false;
    // An SMTP host, and the administrator's or the row's address: mails
    // and commands may go out. Popups do not depend on it.
    bool noticeConditions = false;
};

struct EntryDecision {
    Transition transition = Transition::None;
    QuotaEntry measured;
    std::vector<EntryAction> actions;
    std::optional<std::string> failure;
    QuotaEntry next;
};

[[nodiscard]] EntryDecision Decide(const EntryFacts& facts, const MessageSet& set);

// Whether a notice of kind whose mail could not be sent is still due, state
// being the entry's row as the latest pass left it: the over notice while
// the entry is over, the warning while it is warned and not over, the
// release while it is not over. A file entry has no over state: its unsent
// notice stays due until a newer notice of the entry replaces it.
[[nodiscard]] bool NoticeStillDue(NoticeKind kind, const QuotaEntry& state, bool directory);

}  // namespace zentrav::service
