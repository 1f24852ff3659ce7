// The user grid GrdQuota's model: the selected service's monitored entries,
// one row each, in the ten columns of the user page, and one empty row after
// them (the editor opened on it adds an entry). The entries are the core's
// QuotaEntry, kept exactly as read, so saving writes back what was shown
// and edited and nothing else.
//
// What a row shows besides its cells is worked out when the row is set
// (RowMarksOf): the markers, the usage percentage and bar colour and, for
// the local server only, the path kind and the release button, both asked
// of the PathProbe. A remote server's paths are never asked about: they
// name files of another host.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <string>
#include <vector>

#include "console/LocalPaths.h"
#include "core/QuotaEntry.h"

namespace zentrav::console {

enum class BarColour { None, Lime, Yellow, Red };

// Images of the grid's image list.
inline constexpr int OwnerImage = 0;
inline constexpr int OverImage = 1;
inline constexpr int WarningImage = 2;
inline constexpr int FirstMessageImage = 5;  // message set n has image n + 4
inline constexpr int NoImage = -1;

// Everything a row shows beyond its texts.
struct RowMarks {
    bool owner = false;          // column 1
    int messageImage = NoImage;  // column 8
    int maximumImage = NoImage;  // column 4
    int warningImage = NoImage;  // column 5
    int currentImage = NoImage;  // column 6
    int percent = 0;             // column 7
    BarColour bar = BarColour::None;
    bool badNumbers = false;     // a size cell is not a number; it counted as 0
    bool releaseButton = false;  // column 9
    friend bool operator==(const RowMarks&, const RowMarks&) = default;
};

// current × 100 div maximum in 64 bits and more, 0 when maximum is 0 (or
// either is negative), never above 100.
[[nodiscard]] int UsagePercent(std::int64_t current, std::int64_t maximum);
// "G", "M", "K", "B" for unit codes 0 to 3; "M" for anything else.
[[nodiscard]] const char* UnitLetter(const StoredNumber& unit);
// The size cells the grid reads as numbers (maximum, warning, current) that
// are not numbers: their field names, empty when all three are.
[[nodiscard]] std::vector<std::string> BadSizeFields(const QuotaEntry& entry);
// localServer: the console's own host is the selected server; plainDirectory
// and restricted are then the probe's answers for the entry's path (else ignored).
[[nodiscard]] RowMarks RowMarksOf(const QuotaEntry& entry, bool localServer, bool plainDirectory,
                                  bool restricted);

class UserGridModel : public QAbstractTableModel {  // the ten columns of GrdQuota
    Q_OBJECT

public:
    enum Column {
        NumberColumn,
        UserColumn,
        AliasColumn,
        PathColumn,
        MaximumColumn,
        WarningColumn,
        CurrentColumn,
        UsageColumn,
        MailColumn,
        RestrictColumn,
        ColumnCount
    };
    enum Role {
        ImageRole = Qt::UserRole + 1,  // int: image of the cell's marker, NoImage for none
        PercentRole,                   // int: the usage percentage (column 7)
        BarColourRole,                 // int: BarColour of the usage bar (column 7)
        ReleaseButtonRole,             // bool: column 9 carries the release button
    };

    explicit UserGridModel(const PathProbe& probe, QObject* parent = nullptr);

    // Replaces every row. localServer: the console's own host is the selected server (path kinds and
    // release buttons are asked of the probe only then).
    void SetEntries(std::vector<QuotaEntry> entries, bool localServer);
    [[nodiscard]] const std::vector<QuotaEntry>& Entries() const { return m_entries; }
    [[nodiscard]] bool IsLocalServer() const { return m_localServer; }
    // rowCount() == Entries().size() + 1: the last row is empty; the editor opened on it adds an entry.
    // Writes entry into row; row == Entries().size() appends (a new empty row follows).
    void SetEntry(int row, QuotaEntry entry);
    // Removes count entries from first (rows below move up).
    void RemoveEntries(int first, int count);
    // Asks the probe again for the row's markers and release button (after a measurement or a release).
    void RefreshRow(int row);
    [[nodiscard]] bool ShowsReleaseButton(int row) const;
    // The row's marks; an empty RowMarks for the empty last row.
    [[nodiscard]] RowMarks MarksOf(int row) const;
    // Entry rows whose size cells are not numbers (shown as 0).
    [[nodiscard]] std::vector<int> RowsWithBadNumbers() const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The column widths of the user page, in pixels.
    [[nodiscard]] static int ColumnWidth(int column);

private:
    [[nodiscard]] RowMarks ProbeMarks(const QuotaEntry& entry) const;
    [[nodiscard]] QString CellText(int row, int column) const;
    [[nodiscard]] int CellImage(int row, int column) const;

    const PathProbe& m_probe;
    std::vector<QuotaEntry> m_entries;
    std::vector<RowMarks> m_marks;  // one per entry
    bool m_localServer = false;
};

}  // namespace zentrav::console
