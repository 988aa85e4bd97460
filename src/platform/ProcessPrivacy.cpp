/*
 * Clears the process's dumpable flag through Linux's prctl.
 */
#include "platform/ProcessPrivacy.h"

#include <sys/prctl.h>

namespace ProcessPrivacy {

bool closeToOtherProcesses()
{
    // A failed set skips the read-back.
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
}

} // namespace ProcessPrivacy
