// SPDX-License-Identifier: MIT
// The arguments of --mode, --owner and --group: an octal mode, and users and groups by name
// (through the system's user and group database) or by number.
#pragma once

#include <sys/types.h>

#include <optional>

namespace orvaconf {

// Octal digits of a value up to 07777; nullopt for anything else.
std::optional<mode_t> parseMode(const char* text);

// A user's name, else decimal digits; nullopt for an unknown name or a number out of range.
std::optional<uid_t> parseUser(const char* text);

// A group's name, else decimal digits; nullopt for an unknown name or a number out of range.
std::optional<gid_t> parseGroup(const char* text);

}  // namespace orvaconf
