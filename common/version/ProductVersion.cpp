/*
 * Formats the four build-set version numbers with snprintf, which truncates to limit and
 * terminates whenever limit is nonzero.
 */
#include "common/version/ProductVersion.h"

#include <cstdio>

namespace Zento {

void WriteProductVersion(char* buffer, size_t limit) {
    if (!buffer || limit == 0) return;
    std::snprintf(buffer, limit, "%d.%d.%d.%d", ZENTO_VERSION_MAJOR, ZENTO_VERSION_MINOR, ZENTO_VERSION_BUILD,
                  ZENTO_VERSION_REVISION);
}

}  // namespace Zento
