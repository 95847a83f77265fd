// Placeholder until the runner lands.
#include <orvautils/ProcessRunner.h>

namespace ORVAUtils {
int ProcessRunner::run(int, bool, bool, int) { return -1; }
int ProcessRunner::run(int, bool, bool) { return -1; }
int ProcessRunner::run(bool, bool) { return -1; }
int ProcessRunner::run(bool, bool, bool) { return -1; }
}  // namespace ORVAUtils
