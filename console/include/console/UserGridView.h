// GrdQuota, the user page's grid: a QTableView over the UserGridModel with
// the user page's column widths, whole-row selection, a delegate that draws
// the row numbers, the markers (at the right edge of their cells, the owner
// marker before the name) and the usage bars, and a real "解除" button in
// column 9 of every row whose release button the model shows.
//
// Each button is named BtnRelease_<n>, n being the row's number as column
// "No" shows it (1 for the first entry), so that automation finds it; the
// buttons follow the model's rows when rows are set, added or removed.
//
// The columns fit the window's fixed size: the size columns are as wide as
// their widest number with its marker, the restriction column holds "Yes"
// and its button, and the path column takes what is left (its text cut in
// the middle, so the end that tells rows apart stays visible).
#pragma once

#include <QTableView>
#include <array>

class QAbstractButton;

namespace zentrav::console {

class UserGridModel;

class UserGridView : public QTableView {
    Q_OBJECT

public:
    explicit UserGridView(QWidget* parent = nullptr);
    void SetGridModel(UserGridModel* model);
    // The release button of a model row; null when the row has none.
    [[nodiscard]] QAbstractButton* ReleaseButton(int row) const;

signals:
    // The "解除" button of a model row was pressed.
    void releaseClicked(int row);

protected:
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Widens the columns whose content decides their width for these rows
    // (all rows: from scratch), then lays the columns out.
    void FitContent(int first, int last, bool fromScratch);
    [[nodiscard]] int CellWidth(int row, int column) const;
    void LayOutColumns();
    void SyncButtons(int first, int last);
    void SyncAllButtons();
    void UnnameButtons(int first, int last);

    UserGridModel* m_model = nullptr;
    std::array<int, 10>
        m_contentWidths{};  // per column (UserGridModel::ColumnCount); 0: not decided by content
};

}  // namespace zentrav::console
