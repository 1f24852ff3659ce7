/*
 * Owns a descriptor; reset closes the held one unless handed that same one.
 */
#include "core/UniqueFd.h"

#include <unistd.h>

namespace zentrav {

void UniqueFd::reset(int fd) {
    if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
    m_fd = fd < 0 ? -1 : fd;
}

}  // namespace zentrav
