// SPDX-License-Identifier: MIT
#include "reload_check.h"

#include "conf/load_text.h"
#include "store_edit.h"

namespace orvaconf {

std::string reloadDifference(ORVAUtils::ConfParser& edited, std::string_view text)
{
    ORVAUtils::ConfParser reread;
    if (ORVAUtils::loadFromText(reread, text) == 0)
        return "the whole file";
    return firstDifference(edited, reread);
}

}  // namespace orvaconf
