// Placeholder until saving lands.
#include "conf/table.h"

namespace ORVAUtils {
int ConfParser::saveFile(FILE*) { return 0; }
int ConfParser::saveFile(const char*) { return 0; }
}  // namespace ORVAUtils
