#include "check/EntryDecision.h"

#include "notify/CellNumber.h"

namespace zentrav::service {

namespace {

EntryAction Notice(NoticeKind kind) { return {EntryAction::Type::Notice, kind, {}, false}; }
EntryAction Popup(PopupKind kind) { return {EntryAction::Type::Popup, {}, kind, false}; }
EntryAction Restrict(bool logged) { return {EntryAction::Type::Restrict, {}, {}, logged}; }
EntryAction Release(bool logged) { return {EntryAction::Type::Release, {}, {}, logged}; }

// A limit as the pass compares it; its text when it is not a number.
std::optional<std::int64_t> Limit(const StoredNumber& cell, EntryDecision& decision) {
    const auto value = cell.Value(CellNumber);
    if (!value) decision.failure = NotANumberText(cell.text);
    return value;
}

// Back under the maximum with writes restricted by the row: a restricted
// entry gets its release notice (as the pass words it) and its permission
// back; one that is not restricted is released without a word, which puts
// back a write bit taken away by hand.
void ReleaseWrites(const EntryFacts& facts, bool releaseNotice, bool releasePopup, EntryDecision& decision) {
    if (!facts.row.restrictWrites.IsOn()) return;
    if (!facts.restricted) {
        decision.actions.push_back(Release(false));
        return;
    }
    if (releaseNotice) decision.actions.push_back(Notice(NoticeKind::Release));
    if (releasePopup) decision.actions.push_back(Popup(PopupKind::Release));
    decision.actions.push_back(Release(true));
}

void RestrictWrites(const EntryFacts& facts, EntryDecision& decision) {
    if (facts.row.restrictWrites.IsOn()) decision.actions.push_back(Restrict(!facts.restricted));
}

void DecideFull(const EntryFacts& facts, const MessageSet& set, EntryDecision& d) {
    const QuotaEntry& row = facts.row;
    const StoredNumber size = StoredNumber::Of(facts.size);
    d.measured.currentSize = size;
    d.next = d.measured;
    const auto maximum = Limit(row.maximum, d);
    if (!maximum) return;

    if (facts.size > *maximum) {
        // Over_flg other than "0" counts as over already: nothing is sent again.
        if (row.over.IsOff()) {
            d.transition = Transition::Over;
            if (facts.noticeConditions) d.actions.push_back(Notice(NoticeKind::Over));
            if (set.overPopup.on.IsOn()) d.actions.push_back(Popup(PopupKind::Over));
            if (facts.directory) {
                d.next.over = StoredFlag::Of(true);
            } else {
                // A file entry has no over state: its limits follow the file.
                d.next.maximum = size;
                d.next.warningSize = size;
            }
        }
        RestrictWrites(facts, d);
        return;
    }

    if (row.over.IsOn()) d.transition = Transition::Release;
    ReleaseWrites(facts, facts.noticeConditions && set.releaseMail.IsOn() && row.over.IsOn(), false, d);
    const auto warningSize = Limit(row.warningSize, d);
    if (!warningSize) return;

    // A directory warns on growth past the warning size; a file entry on
    // shrinking below it, and its limits follow the file down.
    const bool warningZone = facts.directory ? facts.size > *warningSize : facts.size < *warningSize;
    if (!warningZone) {
        d.next.over = StoredFlag::Of(false);
        d.next.warned = StoredFlag::Of(false);
        return;
    }
    if (row.warned.IsOff()) {
        if (d.transition == Transition::None) d.transition = Transition::Warning;
        if (facts.noticeConditions) {
            d.actions.push_back(Notice(NoticeKind::Warning));
            // A file entry is marked warned only when the user was told
            // (its own address), so a notice to the administrator alone
            // is given again at the next shrink.
            if (!facts.directory && !row.mailAddress.empty()) d.next.warned = StoredFlag::Of(true);
        }
        if (set.warningPopup.on.IsOn()) d.actions.push_back(Popup(PopupKind::Warning));
        if (facts.directory) {
            d.next.warned = StoredFlag::Of(true);
        } else {
            d.next.maximum = size;
            d.next.warningSize = size;
        }
    }
    d.next.over = StoredFlag::Of(false);
}

void DecideLight(const EntryFacts& facts, const MessageSet& set, EntryDecision& d) {
    const auto maximum = Limit(facts.row.maximum, d);
    if (!maximum) return;
    d.next.currentSize = StoredNumber::Of(facts.size);
    if (facts.size > *maximum) {
        RestrictWrites(facts, d);
        return;
    }
    d.transition = Transition::Release;
    ReleaseWrites(facts, facts.noticeConditions && set.releaseMail.IsOn(), set.releasePopup.on.IsOn(), d);
    // keikoku_flg keeps its value: the light pass knows no warning state.
    d.next.over = StoredFlag::Of(false);
}

void DecideRepeat(const EntryFacts& facts, const MessageSet& set, EntryDecision& d) {
    const auto maximum = Limit(facts.row.maximum, d);
    if (!maximum || facts.size <= *maximum) return;
    if (facts.noticeConditions) d.actions.push_back(Notice(NoticeKind::Over));
    if (set.overPopup.on.IsOn() && set.overPopupRepeats.IsOn())
        d.actions.push_back(Popup(PopupKind::RepeatOver));
}

}  // namespace

EntryDecision Decide(const EntryFacts& facts, const MessageSet& set) {
    EntryDecision decision;
    decision.measured = facts.row;
    decision.next = facts.row;
    switch (facts.pass) {
        case CheckPass::Full:
            DecideFull(facts, set, decision);
            break;
        case CheckPass::Light:
            DecideLight(facts, set, decision);
            break;
        case CheckPass::Repeat:
            DecideRepeat(facts, set, decision);
            break;
    }
    return decision;
}

bool NoticeStillDue(NoticeKind kind, const QuotaEntry& state, bool directory) {
    if (!directory) return true;
    switch (kind) {
        case NoticeKind::Over:  // as Decide: a flag other than "0" is over
            return !state.over.IsOff();
        case NoticeKind::Warning:
            return state.warned.IsOn() && state.over.IsOff();
        case NoticeKind::Release:
            break;
    }
    return state.over.IsOff();
}

}  // namespace zentrav::service
