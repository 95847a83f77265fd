// SPDX-License-Identifier: MIT
// The whole store on standard output in the form a caller asks for.
#pragma once

#include <orvautils/ConfParser.h>

namespace orvaconf {

enum class DumpFormat { kIni, kShell, kJson, kLines };

// The format named "ini", "sh", "json" or "lines"; false for any other name.
bool parseDumpFormat(const char* name, DumpFormat& format);

// Writes store to standard output. ini: as saveFile writes it. sh: one name='value' line per
// entry, eval-able by POSIX sh. json: an object of sections, each an object of keys. lines:
// section.key=value. Returns a status; kBadValue when two entries map to one shell name.
int dumpStore(ORVAUtils::ConfParser& store, DumpFormat format);

}  // namespace orvaconf
