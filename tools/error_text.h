// SPDX-License-Identifier: MIT
// The system's text for an errno value, for orvaconf's messages.
#pragma once

namespace orvaconf {

const char* errorText(int code);

}  // namespace orvaconf
