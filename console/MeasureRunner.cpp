/*
 * Measures the disk usage of a list of entries off the window thread and hands the sizes back.
 * MeasureInBackground builds the owner lookup on the calling thread. It then has the BusyIndicator
 * run a work function that measures each request in order and reports progress per entry. A
 * completion function passes the per-entry sizes and the cancelled flag to the caller's callback.
 * Each size is optional; it stays empty for an entry that threw, finished after a cancel, or was
 * never reached.
 */
#include "console/MeasureRunner.h"

#include <QWidget>
#include <exception>
#include <memory>
#include <utility>

#include "console/BusyIndicator.h"
#include "console/ConsoleState.h"
#include "measure/DiskUsage.h"

namespace zentrav::console {

namespace {

const QString MeasuringText = QStringLiteral("使用容量を計測しています。");

ProgressLook MeasureLook(int count) {
    ProgressLook look;
    look.dialogName = QString::fromLatin1(MeasureProgressName);
    look.accessibleName = QStringLiteral("容量計測");
    look.labelName = QStringLiteral("LblMeasurePath");
    look.text = MeasuringText;
    look.cancellingText = QStringLiteral("計測を中止しています。");
    look.barName = QStringLiteral("PrgMeasure");
    look.barAccessibleName = QStringLiteral("計測の進み具合");
    look.cancelName = QString::fromLatin1(MeasureCancelName);
    // One entry: a busy bar; several: entries done of all.
    look.steps = count;
    return look;
}

}  // namespace

void MeasureInBackground(QWidget& /*window*/, BusyIndicator& busy, ConsoleState& state,
                         std::vector<MeasureRequest> requests, MeasureDone done) {
    const int count = static_cast<int>(requests.size());
    // The snapshots' ids are copied here, on the window thread.
    measure::OwnerLookup lookup = measure::TableOwnerLookup(state.Accounts(), state.Groups());
    busy.RunWithProgress(
        MeasureLook(count),
        [requests = std::move(requests), lookup = std::move(lookup)](WorkTicket& ticket) mutable {
            measure::DiskUsageOptions options;
            options.cancel = ticket.CancelFlag();
            std::vector<std::optional<std::string>> sizes(requests.size());
            measure::DiskUsage usage(std::move(lookup), options);
            // The cancel flag is checked before each entry, so a cancel stops the loop and the
            // remaining entries keep their empty optional.
            for (std::size_t i = 0; i < requests.size() && !ticket.Cancelled(); ++i) {
                const MeasureRequest& request = requests[i];
                // The step reported is the number of entries already done. With three requests,
                // the second reports 1 and the path being measured.
                ticket.Report(static_cast<int>(i),
                              MeasuringText + QLatin1Char('\n') + QString::fromStdString(request.path));
                try {
                    std::string size =
                        usage.MeasureEntry(request.path, request.ownerBased, request.unit, request.userName);
                    // A size that arrives after a cancel is dropped, so the result holds only
                    // entries finished before the cancel.
                    if (!ticket.Cancelled()) sizes[i] = std::move(size);
                } catch (const std::exception&) {
                    // Left unmeasured; the next entry is measured all the same.
                }
            }
            return sizes;
        },
        [done = std::move(done)](std::vector<std::optional<std::string>> sizes, bool cancelled) {
            // The callback may be empty; the result is then discarded.
            if (done) done(std::move(sizes), cancelled);
        });
}

}  // namespace zentrav::console
