// SPDX-License-Identifier: MIT
// Marks the declarations that liborvautils exports; everything else is built hidden.
#pragma once

#define ORVAUTILS_API __attribute__((visibility("default")))
