// SPDX-License-Identifier: MIT
// Stand-in for liborvacore.so.6: the platform's fork with flags.
#include "orva_platform.h"

#include <unistd.h>

// Flag bits have no meaning in the stand-in; the no-wait bit (64) is the caller's business.
extern "C" int OLIBCProcForkEx(int /*flags*/)
{
    return ::fork();
}
