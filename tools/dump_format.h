// SPDX-License-Identifier: MIT
// The whole store on standard output in the form a caller asks for.
#pragma once

#include <orvautils/ConfParser.h>

#include <string>
#include <string_view>

namespace orvaconf {

enum class DumpFormat { kIni, kShell, kJson, kLines };

// The formats by their names, in the order that the usage lists them: the one list that the
// parser, the usage line, the messages and the completion take them from.
struct DumpFormatName {
    std::string_view name;
    DumpFormat format;
};
inline constexpr DumpFormatName kDumpFormats[] = {
    {"ini", DumpFormat::kIni},
    {"sh", DumpFormat::kShell},
    {"json", DumpFormat::kJson},
    {"lines", DumpFormat::kLines},
};

// The format of that name; false for any other name.
bool parseDumpFormat(const char* name, DumpFormat& format);
// The names joined: each after the first follows separator, the last follows last
// ("ini, sh, json or lines").
std::string dumpFormatNames(const char* separator, const char* last);
// What follows "dump" in its usage line.
const char* dumpSynopsis();
// For the shell completion: the names, one a line; the exit status.
int listDumpFormats();

// A name that a shell dump does not print: set by an eval, and exported by a `set -a`, it
// would run code, redirect lookups or fail as read-only. The manual page and the README list
// these same names.
struct ReservedName {
    std::string_view name;
    bool isFamily;  // every name that begins with it
};
inline constexpr ReservedName kReservedShellNames[] = {
    // The shell's own (bash, dash, POSIX sh): read from the environment, or kept for itself.
    {"BASH", false},
    {"BASH_", true},  // BASH_ENV, exported functions (BASH_FUNC_*), BASH_XTRACEFD
    {"BASHOPTS", false},
    {"CDPATH", false},
    {"COMP_WORDBREAKS", false},
    {"ENV", false},
    {"EUID", false},
    {"EXECIGNORE", false},
    {"FCEDIT", false},
    {"FIGNORE", false},
    {"FUNCNEST", false},
    {"GLOBIGNORE", false},
    {"GROUPS", false},
    {"HISTCONTROL", false},
    {"HISTFILE", false},
    {"HISTFILESIZE", false},
    {"HISTIGNORE", false},
    {"HISTSIZE", false},
    {"HISTTIMEFORMAT", false},
    {"HOME", false},
    {"HOSTFILE", false},
    {"IFS", false},
    {"INPUTRC", false},
    {"MAIL", false},
    {"MAILCHECK", false},
    {"MAILPATH", false},
    {"OLDPWD", false},
    {"OPTARG", false},
    {"OPTERR", false},
    {"OPTIND", false},
    {"PATH", false},
    {"POSIXLY_CORRECT", false},
    {"PPID", false},
    {"PROMPT_COMMAND", false},
    {"PS0", false},
    {"PS1", false},
    {"PS2", false},
    {"PS3", false},
    {"PS4", false},
    {"PWD", false},
    {"SHELL", false},
    {"SHELLOPTS", false},
    {"SHLVL", false},
    {"TMOUT", false},
    {"UID", false},
    // The C library's list of variables unsafe for set-id programs (ld.so(8)), with the
    // locale's and the allocator's families.
    {"GCONV_PATH", false},
    {"GETCONF_DIR", false},
    {"GLIBC_TUNABLES", false},
    {"HOSTALIASES", false},
    {"LANG", false},
    {"LANGUAGE", false},
    {"LC_", true},
    {"LD_", true},
    {"LOCALDOMAIN", false},
    {"LOCPATH", false},
    {"MALLOC_", true},  // MALLOC_TRACE
    {"NIS_PATH", false},
    {"NLSPATH", false},
    {"RESOLV_HOST_CONF", false},
    {"RES_OPTIONS", false},
    {"TMPDIR", false},
    {"TZ", false},
    {"TZDIR", false},
    // The terminal database's: where terminal descriptions are read from.
    {"TERMCAP", false},
    {"TERMINFO", false},
    {"TERMINFO_DIRS", false},
};

// Whether name, as a dump would print it (prefix included), is one of kReservedShellNames.
bool isReservedShellName(std::string_view name);

// Whether text is a letter or '_' followed by letters, digits and '_' (ASCII): a shell name.
bool isShellNameStart(const char* text);

// Writes store to standard output. ini: as saveFile writes it. sh: one name='value' line per
// entry, eval-able by POSIX sh, the name being prefix (may be null), section, '_' and key.
// json: an object of sections, each an object of keys. lines: section.key=value. Returns a
// status; kBadValue, with nothing written, when two entries map to one shell name or a name
// (prefix included) is reserved.
int dumpStore(ORVAUtils::ConfParser& store, DumpFormat format, const char* prefix = nullptr);

}  // namespace orvaconf
