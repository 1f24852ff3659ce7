/*
 * Builds a DirSizeFunction whose every call is forwarded to one DiskUsage, created once from the
 * account and group tables and shared by all copies.
 */
#include "LocalDirSize.h"

#include <memory>

#include "DiskUsage.h"

namespace zentrav::utility {

DirSizeFunction MakeLocalDirSize(const TMlb2& accounts, const TMlb2& groups) {
    auto usage = std::make_shared<service::DiskUsage>(service::TableOwnerLookup(accounts, groups));
    return [usage](const std::string& path, bool ownerBased, int unit, const std::string& userName) {
        return usage->MeasureEntry(path, ownerBased, unit, userName);
    };
}

}  // namespace zentrav::utility
