// What the user editor (TFrmUserSet) holds and decides, without widgets: the
// entry's fields, the linked size fields (maximum, warning size, percentage),
// the size proposals from a measurement, the item check before OK, and the
// quota entry that OK writes back.
//
// The dialog shows this state and turns each change of a control into one
// call here; it then shows the whole state again with the controls' signals
// blocked, so a change never echoes back through another control's handler.
// Arithmetic is 64-bit and every size lands in SizeFieldMaximum's range.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/QuotaEntry.h"

namespace zentrav::console {

// The spin fields' range: what the user CSV check accepts, so that whatever
// the editor stores can be exported and imported again.
inline constexpr std::int64_t SizeFieldMaximum = 999999;

// What the console's own host finds at an entry's path (the service's rule).
enum class PathKind { Missing, PlainDirectory, Other };
using PathKindProbe = std::function<PathKind(const std::string& path)>;
// The real host: the user grid's probe of this host (LocalPaths.h).
[[nodiscard]] PathKind HostPathKind(const std::string& path);

// The unit labels' text for a unit code: "GB", "MB", "KB", "B"; any other code "MB".
[[nodiscard]] QString UnitShortName(int unit);

// A path as it is measured and stored: trailing "/" dropped, "/" itself kept.
[[nodiscard]] std::string StoredPath(std::string path);

// The first failing item check, in the order OK runs them.
enum class EntryProblem { None, UserOrPathEmpty, PathMissing, MailWithoutMessage, RestrictionOnFile };
[[nodiscard]] QString ProblemText(EntryProblem problem);

class UserEntryForm {
public:
    // localServer: the console's own host is the selected server (paths are
    // tested and measured only then).
    UserEntryForm(bool localServer, PathKindProbe probe = HostPathKind);

    // Opening: an existing entry, or the defaults of a new one.
    void LoadEntry(const QuotaEntry& entry);
    void LoadNew();

    // The fields as shown.
    std::string userName;
    std::string alias;
    std::string path;
    std::string mailAddress;
    bool ownerBased = false;
    int messageSet = 0;  // 0: "メッセージなし"
    bool restrictWrites = false;
    bool restrictionEnabled = true;
    [[nodiscard]] const std::string& CurrentSize() const { return m_currentSize; }
    [[nodiscard]] int Unit() const { return m_unit; }
    [[nodiscard]] std::int64_t Maximum() const { return m_maximum; }
    [[nodiscard]] std::int64_t Warning() const { return m_warning; }
    [[nodiscard]] int Percent() const { return m_percent; }  // the slider and the percent field
    [[nodiscard]] bool IsLocalServer() const { return m_local; }

    // The linked size fields.
    void SetPercent(std::int64_t percent);  // slider or percent field: warning = percent × maximum / 100
    void SetWarning(std::int64_t warning);  // percent = warning × 100 / maximum (0 when the maximum is 0)
    void SetMaximum(std::int64_t maximum);  // warning = percent × maximum / 100
    void SetUnit(int unit) { m_unit = unit; }

    // A measured size (decimal text in the current unit) and the proposal
    // that follows it, by the path's kind: a plain directory gets maximum
    // 150 % of it, warning 80 % of that and the restriction choice enabled;
    // anything else maximum = warning = current, 100 %, restriction "No"
    // and disabled.
    void ProposeByKind(const std::string& measured);
    // The owner check box changed: maximum = warning = the new current size.
    void ProposeOwnSize(const std::string& measured);
    // The current size field alone (a path found missing shows "0").
    void SetCurrentSize(std::string size) { m_currentSize = std::move(size); }

    // The item check of OK. A missing path sets the current size to "0"; a
    // restriction on anything but a plain directory is set to "No" and
    // disabled. Remote paths are not tested here: their service judges them.
    [[nodiscard]] EntryProblem Check();

    // The entry OK writes; state flags (warned, over) come from the entry
    // that was loaded.
    [[nodiscard]] QuotaEntry ToEntry() const;

private:
    [[nodiscard]] PathKind KindOfPath() const;
    void ApplyProposal(const std::string& measured, bool byKind);

    bool m_local;
    PathKindProbe m_probe;
    QuotaEntry m_loaded;
    std::string m_currentSize = "0";
    int m_unit = 1;
    std::int64_t m_maximum = 10;
    std::int64_t m_warning = 5;
    int m_percent = 50;
};

}  // namespace zentrav::console
