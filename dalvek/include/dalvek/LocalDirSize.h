// Local-mode measurement: the service's own DiskUsage on this host, with the
// utility's account and group tables deciding owner-based sizing. No
// latest-file register is kept and no breakdown is made.
#pragma once

#include "dalvek/DalvekJob.h"

namespace zentrav::utility {

// The ids are copied out of the tables, so they need not outlive the result.
[[nodiscard]] DirSizeFunction MakeLocalDirSize(const RecordTable& accounts, const RecordTable& groups);

}  // namespace zentrav::utility
