/*
 * Holds the values of one quota entry while it is edited, with the sizes kept consistent. The
 * maximum, warning size and warning percentage are clamped to the size fields and to 0-100. Each
 * setter recomputes the figure that depends on it. Measurements feed proposals that set all three
 * at once. Check validates the form in a fixed order, and ToEntry writes the values back over the
 * entry that was loaded, so fields the form does not edit are kept. Paths are probed only on a
 * local server.
 */
#include "console/UserEntryForm.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "console/LocalPaths.h"
#include "core/WholeNumber.h"

namespace zentrav::console {

namespace {

// Sizes are kept within 0..SizeFieldMaximum and percentages within 0..100.
std::int64_t ClampSize(std::int64_t value) { return std::clamp<std::int64_t>(value, 0, SizeFieldMaximum); }
int ClampPercent(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 0, 100)); }

// A stored or measured number; anything unreadable counts as 0, and
// whatever exceeds the fields is cut to them. Measured sizes beyond 64 bits
// of a signed number cannot occur (bytes of a file system fit).
std::int64_t SizeOf(std::string_view text) { return ClampSize(WholeNumberOr(text, 0, CellNumber)); }

// percent × size / 100, and size × 100 / base, without overflow: sizes are
// within the fields and percentages within 0-150 by then, but the stored
// figures a form is loaded from need not be.
std::int64_t PercentOf(std::int64_t size, std::int64_t percent) { return size * percent / 100; }

// A measurement's figure (unsigned 64-bit decimal text) cut to the fields.
std::int64_t MeasuredSize(const std::string& text) {
    // Parsed as unsigned, so text with a minus sign, empty text or trailing characters such as
    // "12x" gives 0. A figure too big for 64 bits gives the field maximum.
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) return SizeFieldMaximum;
    if (error != std::errc{} || end != text.data() + text.size()) return 0;
    return value > static_cast<std::uint64_t>(SizeFieldMaximum) ? SizeFieldMaximum
                                                                : static_cast<std::int64_t>(value);
}

// A maximum of 0 gives 0 rather than dividing. Warning 5 of maximum 10 gives 50; a warning above
// the maximum is held to 100.
int PercentOfMaximum(std::int64_t warning, std::int64_t maximum) {
    return maximum == 0 ? 0 : ClampPercent(warning * 100 / maximum);
}

}  // namespace

// A plain directory first; otherwise anything that exists is Other and the rest Missing.
PathKind HostPathKind(const std::string& path) {
    if (HostPathProbe().IsPlainDirectory(path)) return PathKind::PlainDirectory;
    return ExistsAsDirectoryOrFile(path) ? PathKind::Other : PathKind::Missing;
}

// Any code but 0, 2 or 3 is shown as MB, so 1 and unknown codes look alike.
QString UnitShortName(int unit) {
    switch (unit) {
        case 0:
            return QStringLiteral("GB");
        case 2:
            return QStringLiteral("KB");
        case 3:
            return QStringLiteral("B");
        default:
            return QStringLiteral("MB");
    }
}

std::string StoredPath(std::string path) {
    // The service measures a name ending in "/" as 0, forever.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

QString ProblemText(EntryProblem problem) {
    switch (problem) {
        case EntryProblem::UserOrPathEmpty:
            return QStringLiteral("ユーザ、あるいはディレクトリが指定されていません。");
        case EntryProblem::PathMissing:
            return QStringLiteral("入力されたディレクトリ、ファイルは存在しません。");
        case EntryProblem::MailWithoutMessage:
            return QStringLiteral("メールアドレスを入力した場合は、「メッセージなし」は選択できません。");
        case EntryProblem::RestrictionOnFile:
            return QStringLiteral("監視対象がファイルの場合は書込制限できません。");
        case EntryProblem::None:
            break;
    }
    return {};
}

UserEntryForm::UserEntryForm(bool localServer, PathKindProbe probe)
    : m_local(localServer), m_probe(std::move(probe)) {
    LoadNew();
}

// A new entry starts in MB (unit 1) with maximum 10, warning 5 and so 50 %, and with the warned
// and over flags off.
void UserEntryForm::LoadNew() {
    m_loaded = QuotaEntry{};
    m_loaded.warned = StoredFlag::Of(false);
    m_loaded.over = StoredFlag::Of(false);
    userName.clear();
    alias.clear();
    path.clear();
    mailAddress.clear();
    ownerBased = false;
    messageSet = 0;
    restrictWrites = false;
    restrictionEnabled = true;
    m_currentSize = "0";
    m_unit = 1;
    m_maximum = 10;
    m_warning = 5;
    m_percent = PercentOfMaximum(m_warning, m_maximum);
}

void UserEntryForm::LoadEntry(const QuotaEntry& entry) {
    m_loaded = entry;
    userName = entry.userName;
    alias = entry.userAlias;
    path = entry.path;
    mailAddress = entry.mailAddress;
    ownerBased = entry.ownerBased.IsOn();
    const std::int64_t set = WholeNumberOr(entry.messageSet.text, 0);
    // A message set outside 0-9 reads as 0.
    messageSet = set >= 0 && set <= 9 ? static_cast<int>(set) : 0;
    const std::int64_t unit = WholeNumberOr(entry.unit.text, 3);
    // A unit the size cells cannot name reads as Byte, as a cell's letter does.
    m_unit = IsUnitCode(unit) ? static_cast<int>(unit) : 3;
    m_maximum = SizeOf(entry.maximum.text);
    m_warning = SizeOf(entry.warningSize.text);
    m_percent = PercentOfMaximum(m_warning, m_maximum);
    // An unreadable current size becomes "0".
    m_currentSize = std::to_string(WholeNumberOr(entry.currentSize.text, 0));
    // A remote path is taken to be a directory: its own service judges it.
    if (KindOfPath() == PathKind::PlainDirectory) {
        restrictWrites = entry.restrictWrites.IsOn();
        restrictionEnabled = true;
    } else {
        restrictWrites = false;
        restrictionEnabled = false;
    }
}

// A remote server's path always counts as a plain directory.
PathKind UserEntryForm::KindOfPath() const {
    if (!m_local) return PathKind::PlainDirectory;
    return m_probe(StoredPath(path));
}

// Keeps the maximum and derives the warning: maximum 10 at 75 % gives 7.
void UserEntryForm::SetPercent(std::int64_t percent) {
    m_percent = ClampPercent(percent);
    m_warning = ClampSize(PercentOf(m_maximum, m_percent));
}

// Keeps the maximum and derives the percentage: warning 3 of maximum 10 gives 30.
void UserEntryForm::SetWarning(std::int64_t warning) {
    m_warning = ClampSize(warning);
    m_percent = PercentOfMaximum(m_warning, m_maximum);
}

// Keeps the percentage: maximum 200 at 50 % gives warning 100.
void UserEntryForm::SetMaximum(std::int64_t maximum) {
    m_maximum = ClampSize(maximum);
    m_warning = ClampSize(PercentOf(m_maximum, m_percent));
}

void UserEntryForm::ProposeByKind(const std::string& measured) { ApplyProposal(measured, true); }

void UserEntryForm::ProposeOwnSize(const std::string& measured) { ApplyProposal(measured, false); }

// The measured text itself becomes the current size shown and stored; only the numbers derived
// from it are clamped.
void UserEntryForm::ApplyProposal(const std::string& measured, bool byKind) {
    m_currentSize = measured;
    const std::int64_t current = MeasuredSize(measured);
    if (byKind && KindOfPath() == PathKind::PlainDirectory) {
        // 150 % of a current size within the fields, then 80 % of that.
        m_maximum = ClampSize(PercentOf(current, 150));
        m_warning = ClampSize(PercentOf(m_maximum, 80));
        m_percent = 80;
        restrictionEnabled = true;
        return;
    }
    // For a file, or when keeping the owner's own size, both sizes equal the current size.
    m_maximum = current;
    m_warning = current;
    if (byKind) {
        // A file cannot be write-restricted, so restriction is cleared and disabled.
        m_percent = 100;
        restrictWrites = false;
        restrictionEnabled = false;
    } else {
        // This gives 100 unless the current size is 0, when it gives 0.
        m_percent = PercentOfMaximum(m_warning, m_maximum);
    }
}

// Problems are checked in a fixed order and the first one found is returned. A missing path also
// resets the current size to "0". Write restriction on a non-directory is cleared, so the dialog's
// redraw shows "No".
EntryProblem UserEntryForm::Check() {
    if (userName.empty() || path.empty()) return EntryProblem::UserOrPathEmpty;
    const PathKind kind = KindOfPath();
    if (kind == PathKind::Missing) {
        m_currentSize = "0";
        return EntryProblem::PathMissing;
    }
    if (!mailAddress.empty() && messageSet == 0) return EntryProblem::MailWithoutMessage;
    if (kind != PathKind::PlainDirectory && restrictWrites) {
        restrictWrites = false;
        restrictionEnabled = false;
        return EntryProblem::RestrictionOnFile;
    }
    return EntryProblem::None;
}

QuotaEntry UserEntryForm::ToEntry() const {
    // Starting from the loaded entry keeps every field the form does not edit.
    QuotaEntry entry = m_loaded;
    entry.userName = userName;
    entry.userAlias = alias;
    entry.path = StoredPath(path);
    entry.maximum = StoredNumber::Of(m_maximum);
    entry.warningSize = StoredNumber::Of(m_warning);
    entry.currentSize = StoredNumber{m_currentSize};
    entry.unit = StoredNumber::Of(m_unit);
    entry.mailAddress = mailAddress;
    entry.restrictWrites = StoredFlag::Of(restrictWrites);
    entry.ownerBased = StoredFlag::Of(ownerBased);
    entry.messageSet = StoredNumber::Of(messageSet);
    // Flags that the loaded entry did not hold validly are written as off.
    if (!entry.warned.IsValid()) entry.warned = StoredFlag::Of(false);
    if (!entry.over.IsValid()) entry.over = StoredFlag::Of(false);
    return entry;
}

}  // namespace zentrav::console
