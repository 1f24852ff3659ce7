// Measuring entries on the console's own host without freezing a window: the
// walk runs on a worker thread with the core measurement library (the
// service's rules: exact path look-up, ownership by uid/gid, each directory
// once), a progress dialog with Cancel shows over the window, and the window
// is busy (disabled, wait cursor) but keeps painting and running its timers.
//
// Owner-based sizing uses the console's account and group snapshots
// (ConsoleState::Accounts()/Groups()), copied when the measurement starts, so
// the worker never touches the console's tables.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace zentrav::console {

class BusyIndicator;
class ConsoleState;

struct MeasureRequest {
    std::string path;
    bool ownerBased = false;
    int unit = 1;  // SizeUnit code: 0 G, 1 M, 2 K, 3 B
    std::string userName;
};

// One entry per request: the size in its unit as decimal text, or nullopt
// for a request that was not measured (the user cancelled before it ended,
// or the walk failed). cancelled: the user pressed Cancel.
using MeasureDone = std::function<void(std::vector<std::optional<std::string>> sizes, bool cancelled)>;

// Measures requests in order on a worker thread; done runs on the window
// thread once all are measured or Cancel was pressed (the walk then stops at
// its next directory). busy is window's indicator; it is held from the call
// until just before done runs, so done finds the window usable. Nothing is
// called after window is gone: its destruction cancels the walk and drops
// done.
void MeasureInBackground(QWidget& window, BusyIndicator& busy, ConsoleState& state,
                         std::vector<MeasureRequest> requests, MeasureDone done);

// Object name of the progress dialog (a child of the window while it runs)
// and of its Cancel button.
inline constexpr const char* MeasureProgressName = "FrmMeasureProgress";
inline constexpr const char* MeasureCancelName = "BtnMeasureCancel";

}  // namespace zentrav::console
