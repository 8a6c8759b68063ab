#include "thread.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace vpos::platform {

bool LowerThisThreadsPriority()
{
#ifdef _WIN32
    return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST) != 0;
#else
    // On Linux a thread's nice value is its own: the id is the thread's.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19) == 0;
#endif
}

}  // namespace vpos::platform
