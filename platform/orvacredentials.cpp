// Stand-in for liborvacredentials.so.6. Placeholder: refuses every switch until implemented.
#include "orva_platform.h"

extern "C" int InitCredentialsByName(const char* /*user*/, int /*flag*/) { return 0; }
