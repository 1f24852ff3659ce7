// The kinds of notice, and the wording a message set gives each.
#pragma once

#include "core/MessageSet.h"

namespace zentrav::service {

enum class NoticeKind { Warning, Over, Release };

// The mail wording of kind in set (see core/MessageSet.h).
[[nodiscard]] inline const NoticeWording& WordingOf(const MessageSet& set, NoticeKind kind) {
    switch (kind) {
        case NoticeKind::Warning:
            return set.warning;
        case NoticeKind::Over:
            return set.over;
        case NoticeKind::Release:
            break;
    }
    return set.release;
}

}  // namespace zentrav::service
