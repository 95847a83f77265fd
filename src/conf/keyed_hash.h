// SPDX-License-Identifier: MIT
// A keyed hash for the section index, so that no file can be made whose section names all
// fall into one bucket (an unkeyed hash would let such a file turn a load quadratic).
#pragma once

#include <cstddef>
#include <string_view>

namespace ORVAUtils {

// SipHash-1-3 of the text under a key drawn once per process from the kernel's random source.
struct KeyedHash {
    std::size_t operator()(std::string_view text) const noexcept;
};

}  // namespace ORVAUtils
