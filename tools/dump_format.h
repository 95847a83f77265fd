// SPDX-License-Identifier: MIT
// The whole store on standard output in the form a caller asks for.
#pragma once

#include <orvautils/ConfParser.h>

namespace orvaconf {

enum class DumpFormat { kIni, kShell, kJson, kLines };

// The format named "ini", "sh", "json" or "lines"; false for any other name.
bool parseDumpFormat(const char* name, DumpFormat& format);

// Whether text is a letter or '_' followed by letters, digits and '_' (ASCII): a shell name.
bool isShellNameStart(const char* text);

// Writes store to standard output. ini: as saveFile writes it. sh: one name='value' line per
// entry, eval-able by POSIX sh, the name being prefix (may be null), section, '_' and key.
// json: an object of sections, each an object of keys. lines: section.key=value. Returns a
// status; kBadValue, with nothing written, when two entries map to one shell name or, without
// a prefix, a name means something to the shell or the dynamic loader.
int dumpStore(ORVAUtils::ConfParser& store, DumpFormat format, const char* prefix = nullptr);

}  // namespace orvaconf
