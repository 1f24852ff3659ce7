/*
 * Presents a list of quota entries as a ten-column table with one extra empty row after the last
 * entry. Each entry's derived marks (usage percent, marker images, bar colour, release button) are
 * computed by RowMarksOf whenever entries are set, replaced or refreshed. They are kept in
 * m_marks, index for index with m_entries, so data() reads them without recomputing. The row
 * number is the row's position, so every change that shifts rows also signals the number column of
 * the rows that moved.
 */
#include "console/UserGridModel.h"

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <array>
#include <limits>

#include "console/TableText.h"
#include "core/QuotaEntry.h"
#include "core/TableFields.h"
#include "core/jcode.h"

namespace zentrav::console {
namespace {

// Table cells are EUC-JP, as the service and the data files keep them.
QString FromTable(const std::string& text) { return FromTableText(text); }

// The grid's image list: 0 owner, 1 over, 2 warning, 5 to 13 message sets 1
// to 9 (3 and 4 are unused). Drawn here once, on first use.
QIcon DrawImage(int image) {
    // Draws on a transparent 16-pixel square; an index matching none of the branches gives a fully
    // transparent icon.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (image == OwnerImage) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(40, 90, 170));
        painter.drawEllipse(QRectF(5, 1, 6, 6));
        painter.drawRoundedRect(QRectF(2, 8, 12, 7), 3, 3);
    } else if (image == OverImage || image == WarningImage) {
        const bool over = image == OverImage;
        QPainterPath sign;
        if (over) {
            sign.addEllipse(QRectF(1, 1, 14, 14));
        } else {
            sign.moveTo(8, 1);
            sign.lineTo(15, 15);
            sign.lineTo(1, 15);
            sign.closeSubpath();
        }
        painter.fillPath(sign, over ? QColor(210, 30, 30) : QColor(240, 190, 0));
        painter.setPen(QPen(over ? Qt::white : Qt::black, 2));
        painter.drawLine(QPointF(8, over ? 4 : 6), QPointF(8, over ? 9 : 10.5));
        painter.drawPoint(QPointF(8, over ? 12 : 13));
    } else if (image >= FirstMessageImage) {
        painter.setPen(QColor(60, 60, 60));
        painter.setBrush(QColor(250, 250, 235));
        painter.drawRect(QRectF(0.5, 2.5, 15, 11));
        QFont font = painter.font();
        font.setPixelSize(10);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRectF(0, 2, 16, 12), Qt::AlignCenter, QString::number(image - 4));
    }
    painter.end();
    return QIcon(pixmap);
}

const QIcon& GridImage(int image) {
    // The 14 icons are drawn once, on the first call, inside a function-local static, and reused
    // for every cell after that.
    static const std::array<QIcon, 14> images = [] {
        std::array<QIcon, 14> drawn;
        for (int i = 0; i < 14; ++i) drawn[static_cast<std::size_t>(i)] = DrawImage(i);
        return drawn;
    }();
    // at() throws for an index outside 0 to 13, so callers must filter out NoImage first, as
    // data() does.
    return images.at(static_cast<std::size_t>(image));
}

// The words a screen reader says for an image.
QString ImageWords(int image) {
    if (image == OwnerImage) return QStringLiteral("所有者単位");
    if (image == OverImage) return QStringLiteral("超過");
    if (image == WarningImage) return QStringLiteral("警告");
    // The image index minus 4 is the message set number again.
    if (image >= FirstMessageImage) return QStringLiteral("メッセージ %1").arg(image - 4);
    return {};
}

// An empty cell is a size not measured yet (an imported entry has no
// current size until the service's next check): 0, and nothing wrong.
bool IsUnset(const StoredNumber& number) { return number.text.find_first_not_of(' ') == std::string::npos; }

// Only sets bad, never clears it, so one flag can collect the results of several calls. A blank
// cell reads as 0 without setting it.
std::int64_t SizeOrZero(const StoredNumber& number, bool& bad) {
    const std::optional<std::int64_t> value = number.Value(CellNumber);
    if (!value && !IsUnset(number)) bad = true;
    return value.value_or(0);
}

}  // namespace

// Gives a whole percent that is truncated, not rounded: 50 of 200 gives 25, and 199 of 200 gives
// 99. A zero or negative maximum gives 0, and a current size at or above the maximum gives 100.
int UsagePercent(std::int64_t current, std::int64_t maximum) {
    if (maximum <= 0 || current <= 0) return 0;
    if (current >= maximum) return 100;
    // current < maximum here, so the quotient is below 100; the product
    // needs more than 64 bits for sizes above 2^63 / 100.
    __extension__ using Wide = unsigned __int128;
    return static_cast<int>(static_cast<Wide>(current) * 100 / static_cast<Wide>(maximum));
}

// An unreadable unit, or any value other than 0, 2 or 3, falls back to "M".
const char* UnitLetter(const StoredNumber& unit) {
    switch (unit.Value(CellNumber).value_or(-1)) {
        case 0:
            return "G";
        case 2:
            return "K";
        case 3:
            return "B";
        default:
            return "M";
    }
}

// Returns the field names of the sizes that hold text but no readable number, in the order
// maximum, warning size, current size. Blank sizes are not listed.
std::vector<std::string> BadSizeFields(const QuotaEntry& entry) {
    std::vector<std::string> bad;
    const std::pair<const StoredNumber*, std::string_view> sizes[] = {
        {&entry.maximum, fields::quota::Maximum},
        {&entry.warningSize, fields::quota::WarningSize},
        {&entry.currentSize, fields::quota::CurrentSize}};
    for (const auto& [number, field] : sizes)
        if (!number->Value(CellNumber) && !IsUnset(*number)) bad.emplace_back(field);
    return bad;
}

// Example for a directory with maximum 100, warning 70 and current 80: warned, not over, so the
// percent is 80, the bar is yellow, and the warning and current columns show the warning image.
// With current 120, the bar stays yellow because warned wins, and the over image replaces the
// warning image in the current column.
RowMarks RowMarksOf(const QuotaEntry& entry, bool localServer, bool plainDirectory, bool restricted) {
    RowMarks marks;
    const std::int64_t maximum = SizeOrZero(entry.maximum, marks.badNumbers);
    const std::int64_t warning = SizeOrZero(entry.warningSize, marks.badNumbers);
    const std::int64_t current = SizeOrZero(entry.currentSize, marks.badNumbers);
    marks.percent = UsagePercent(current, maximum);
    // A single file (or anything but a plain directory) on the local server
    // warns while it is below its warning size, as the service judges it;
    // a remote server's paths are not looked at, so the directory rule holds.
    const bool warned = localServer && !plainDirectory ? current < warning : current > warning;
    // An unset maximum counts as 0, so any positive current size marks the row as over.
    const bool over = current > maximum;
    if (warned) {
        marks.warningImage = WarningImage;
        marks.currentImage = WarningImage;
        marks.bar = BarColour::Yellow;
    } else {
        marks.bar = over ? BarColour::Red : BarColour::Lime;
    }
    if (over) {
        marks.maximumImage = OverImage;
        marks.currentImage = OverImage;
    }
    marks.owner = entry.ownerBased.IsOn();
    // Only sets 1 to 9 map to an image (5 to 13); any other value leaves the message column
    // without a marker.
    if (const std::optional<std::int64_t> set = entry.messageSet.Value(CellNumber);
        set && *set >= 1 && *set <= 9)
        marks.messageImage = static_cast<int>(*set) + 4;
    // The release button needs both the local server and a write restriction reported by the
    // probe.
    marks.releaseButton = localServer && restricted;
    return marks;
}

UserGridModel::UserGridModel(const PathProbe& probe, QObject* parent)
    : QAbstractTableModel(parent), m_probe(probe) {}

// For a remote server the probe is never asked, and both path answers are taken as false.
RowMarks UserGridModel::ProbeMarks(const QuotaEntry& entry) const {
    if (!m_localServer) return RowMarksOf(entry, false, false, false);
    return RowMarksOf(entry, true, m_probe.IsPlainDirectory(entry.path),
                      m_probe.IsWriteRestricted(entry.userName, entry.path));
}

// The marks are rebuilt inside the reset, so attached views see entries and marks of equal length
// by the time endResetModel runs.
void UserGridModel::SetEntries(std::vector<QuotaEntry> entries, bool localServer) {
    beginResetModel();
    m_localServer = localServer;
    m_entries = std::move(entries);
    m_marks.clear();
    m_marks.reserve(m_entries.size());
    for (const QuotaEntry& entry : m_entries) m_marks.push_back(ProbeMarks(entry));
    endResetModel();
}

// A row equal to the entry count is the trailing empty row, and the entry is appended there. Any
// row beyond it is ignored.
void UserGridModel::SetEntry(int row, QuotaEntry entry) {
    const int count = static_cast<int>(m_entries.size());
    if (row < 0 || row > count) return;
    // The marks are computed before the entry is moved away.
    RowMarks marks = ProbeMarks(entry);
    if (row < count) {
        m_entries[static_cast<std::size_t>(row)] = std::move(entry);
        m_marks[static_cast<std::size_t>(row)] = marks;
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        return;
    }
    // The new row takes the empty row's place, which shifts the empty row to row + 1.
    beginInsertRows({}, row, row);
    m_entries.push_back(std::move(entry));
    m_marks.push_back(marks);
    endInsertRows();
    // The empty row moved down and carries the next number.
    emit dataChanged(index(row + 1, NumberColumn), index(row + 1, NumberColumn));
}

// The range is clipped to the existing entries: with 5 entries, first 3 and count 10, rows 3 and 4
// go. A first row at or past the empty row does nothing.
void UserGridModel::RemoveEntries(int first, int count) {
    const int size = static_cast<int>(m_entries.size());
    if (first < 0 || first >= size || count <= 0) return;
    count = std::min(count, size - first);
    beginRemoveRows({}, first, first + count - 1);
    m_entries.erase(m_entries.begin() + first, m_entries.begin() + first + count);
    m_marks.erase(m_marks.begin() + first, m_marks.begin() + first + count);
    endRemoveRows();
    // Every row that moved up shows its new number.
    emit dataChanged(index(first, NumberColumn), index(rowCount() - 1, NumberColumn));
}

// Recomputes one row's marks from its stored entry, which asks the probe again when the server is
// local.
void UserGridModel::RefreshRow(int row) {
    if (row < 0 || row >= static_cast<int>(m_entries.size())) return;
    m_marks[static_cast<std::size_t>(row)] = ProbeMarks(m_entries[static_cast<std::size_t>(row)]);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

bool UserGridModel::ShowsReleaseButton(int row) const { return MarksOf(row).releaseButton; }

// Any row without marks, including the trailing empty row, gets default RowMarks.
RowMarks UserGridModel::MarksOf(int row) const {
    if (row < 0 || row >= static_cast<int>(m_marks.size())) return {};
    return m_marks[static_cast<std::size_t>(row)];
}

std::vector<int> UserGridModel::RowsWithBadNumbers() const {
    std::vector<int> rows;
    for (std::size_t row = 0; row < m_marks.size(); ++row)
        if (m_marks[row].badNumbers) rows.push_back(static_cast<int>(row));
    return rows;
}

int UserGridModel::rowCount(const QModelIndex& parent) const {
    // The trailing empty row is counted on top of the entries.
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size()) + 1;
}

int UserGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString UserGridModel::CellText(int row, int column) const {
    // The number column has no text of its own; the delegate and the accessible text supply the
    // position.
    if (column == NumberColumn || row >= static_cast<int>(m_entries.size())) return {};
    const QuotaEntry& entry = m_entries[static_cast<std::size_t>(row)];
    // An unreadable or blank size shows as 0 with the entry's unit letter, for example "0M".
    auto size = [&entry](const StoredNumber& number) {
        const std::optional<std::int64_t> value = number.Value(CellNumber);
        return QString::number(value.value_or(0)) + QLatin1String(UnitLetter(entry.unit));
    };
    switch (column) {
        case UserColumn:
            return FromTable(entry.userName);
        case AliasColumn:
            return FromTable(entry.userAlias);
        case PathColumn:
            return FromTable(entry.path);
        case MaximumColumn:
            return size(entry.maximum);
        case WarningColumn:
            return size(entry.warningSize);
        case CurrentColumn:
            return size(entry.currentSize);
        case UsageColumn:
            // The percent is shown bare; the accessible text adds the percent sign.
            return QString::number(m_marks[static_cast<std::size_t>(row)].percent);
        case MailColumn:
            return FromTable(entry.mailAddress);
        case RestrictColumn:
            return entry.restrictWrites.IsOn() ? QStringLiteral("Yes") : QString();
        default:
            return {};
    }
}

int UserGridModel::CellImage(int row, int column) const {
    // The trailing empty row never shows a marker.
    if (row >= static_cast<int>(m_marks.size())) return NoImage;
    const RowMarks& marks = m_marks[static_cast<std::size_t>(row)];
    switch (column) {
        case UserColumn:
            return marks.owner ? OwnerImage : NoImage;
        case MaximumColumn:
            return marks.maximumImage;
        case WarningColumn:
            return marks.warningImage;
        case CurrentColumn:
            return marks.currentImage;
        case MailColumn:
            return marks.messageImage;
        default:
            return NoImage;
    }
}

QVariant UserGridModel::data(const QModelIndex& index, int role) const {
    // An index that belongs to another model gets no data.
    if (!index.isValid() || index.model() != this) return {};
    const int row = index.row();
    const int column = index.column();
    const bool entryRow = row < static_cast<int>(m_entries.size());
    switch (role) {
        case Qt::DisplayRole:
            // Column 0's row number is the row's position, not data that
            // moves with an entry: the view draws it (and a screen reader
            // hears it), and the vertical header carries it.
            return CellText(row, column);
        case Qt::DecorationRole: {
            const int image = CellImage(row, column);
            return image == NoImage ? QVariant() : QVariant(GridImage(image));
        }
        case Qt::ToolTipRole:
            // A long path is cut in the middle on the grid; the tooltip has it whole.
            if (column == PathColumn && entryRow) return CellText(row, column);
            // Any other cell's tooltip is the words for its marker, if it has one.
            [[fallthrough]];
        case Qt::AccessibleDescriptionRole: {
            const QString words = ImageWords(CellImage(row, column));
            return words.isEmpty() ? QVariant() : QVariant(words);
        }
        case Qt::AccessibleTextRole: {
            // The markers are pictures; a screen reader hears their words.
            QString text = column == NumberColumn ? QString::number(row + 1) : CellText(row, column);
            if (column == UsageColumn && entryRow) text += QLatin1Char('%');
            if (const QString words = ImageWords(CellImage(row, column)); !words.isEmpty())
                text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + words;
            // The release button is an index widget the model cannot describe, so its word is
            // added here.
            if (column == RestrictColumn && entryRow && m_marks[static_cast<std::size_t>(row)].releaseButton)
                text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("解除");
            return text;
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignVCenter |
                                       (column == NumberColumn ? Qt::AlignRight : Qt::AlignLeft));
        // ImageRole, PercentRole, BarColourRole and ReleaseButtonRole serve the delegate and the
        // view. The percent and the bar are given only for the usage column of an entry row.
        case ImageRole:
            return CellImage(row, column);
        case PercentRole:
            return entryRow && column == UsageColumn ? m_marks[static_cast<std::size_t>(row)].percent : 0;
        case BarColourRole:
            // The bar colour travels as an int; readers cast it back to BarColour.
            return static_cast<int>(entryRow && column == UsageColumn
                                        ? m_marks[static_cast<std::size_t>(row)].bar
                                        : BarColour::None);
        case ReleaseButtonRole:
            return entryRow && column == RestrictColumn &&
                   m_marks[static_cast<std::size_t>(row)].releaseButton;
        default:
            return {};
    }
}

QVariant UserGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) {
        // Vertical headers are 1-based positions for every row, including the empty one.
        if (orientation == Qt::Vertical && role == Qt::DisplayRole && section >= 0 && section < rowCount())
            return section + 1;
        return {};
    }
    // Indexed by column, so the order must match the column constants.
    static const char* const headers[ColumnCount] = {"No",
                                                     "ユーザ名称",
                                                     "別名",
                                                     "ディレクトリ/ファイル名称",
                                                     "最大容量",
                                                     "警告容量",
                                                     "実容量",
                                                     "使用割合",
                                                     "メールアドレス",
                                                     "書込制限"};
    if (role == Qt::DisplayRole) return QString::fromUtf8(headers[section]);
    // The size hint uses the default column width and a fixed height of 20.
    if (role == Qt::SizeHintRole) return QSize(ColumnWidth(section), 20);
    return {};
}

Qt::ItemFlags UserGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return Qt::NoItemFlags;
    // Cells can be selected but never edited.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// The default width of each column. A column outside the range gets 0.
int UserGridModel::ColumnWidth(int column) {
    static constexpr int widths[ColumnCount] = {30, 110, 100, 150, 50, 50, 50, 50, 120, 50};
    return column >= 0 && column < ColumnCount ? widths[column] : 0;
}

}  // namespace zentrav::console
