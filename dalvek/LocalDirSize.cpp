/*
 * Builds the local-mode measuring function around one DiskUsage, which looks up owners in the
 * given account and group tables.
 */
#include "dalvek/LocalDirSize.h"

#include <memory>

#include "measure/DiskUsage.h"

namespace zentrav::utility {

DirSizeFunction MakeLocalDirSize(const RecordTable& accounts, const RecordTable& groups) {
    // The shared_ptr keeps the lambda copyable, as std::function requires, and every copy shares
    // one DiskUsage that lives as long as the last copy.
    auto usage = std::make_shared<measure::DiskUsage>(measure::TableOwnerLookup(accounts, groups));
    return [usage](const std::string& path, bool ownerBased, int unit, const std::string& userName) {
        return usage->MeasureEntry(path, ownerBased, unit, userName);
    };
}

}  // namespace zentrav::utility
