// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4) of a byte string, as 64 lower-case hex digits: the name of a long file's
// lock file, which must not be shared by two names (sha256.cpp).
#pragma once

#include <string>
#include <string_view>

namespace orvaconf {

std::string sha256Hex(std::string_view bytes);

}  // namespace orvaconf
