// The products' four-part version, set once by the build, in the text form the libraries hand out.
#pragma once

#include <cstddef>

namespace Zento {

// Writes "major.minor.build.revision" into buffer, at most limit bytes including the terminator;
// a shorter buffer gets a truncated, terminated text. Does nothing for a null buffer or a zero limit.
void WriteProductVersion(char* buffer, size_t limit);

}  // namespace Zento
