// Threads' scheduling: the one call that differs by system.
#pragma once

namespace vpos::platform {

// Puts the calling thread behind the others of this process when the two
// share a core; false when the system refuses.
bool LowerThisThreadsPriority();

}  // namespace vpos::platform
