// Keyboard rules shared by the console's grids: Tab, Shift+Tab and their
// Ctrl variants move on to the next or previous control instead of walking
// the cells, so that a keyboard user can leave a grid; the arrow keys still
// walk the cells.
#pragma once

class QAbstractItemView;

namespace zentrav::console {

void LetTabLeave(QAbstractItemView& grid);

}  // namespace zentrav::console
