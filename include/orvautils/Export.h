// SPDX-License-Identifier: MIT
/// @file
/// @brief The export mark of liborvautils' public declarations.
#pragma once

/// @brief Marks a declaration that liborvautils exports; everything else is built hidden.
#define ORVAUTILS_API __attribute__((visibility("default")))
