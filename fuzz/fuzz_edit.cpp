// SPDX-License-Identifier: MIT
// Arbitrary bytes as a sequence of edits (createSection, both setValue overloads,
// removeSection, emptySection), applied to a ConfParser and to a plain std::map model side by
// side. After every edit the results, the enumerations and every value must agree.
#include "edit_script.h"
#include "fuzz_support.h"

#include <orvautils/ConfParser.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz::Store;

// The lookups of the touched names agree with the model, missing names included.
void checkLookups(ORVAUtils::ConfParser& parser, const Store& model, const fuzz::Edit& edit)
{
    const auto section = model.find(edit.section);
    FUZZ_REQUIRE(parser.hasSection(edit.section) == (section != model.end() ? 1 : 0));

    std::vector<std::string> expectedKeys;
    const std::string* expectedValue = nullptr;
    if (section != model.end()) {
        for (const auto& entry : section->second)
            expectedKeys.push_back(entry.first);
        const auto entry = section->second.find(edit.key);
        if (entry != section->second.end())
            expectedValue = &entry->second;
    }
    FUZZ_REQUIRE(parser.enumSectionKeys(edit.section) == expectedKeys);

    std::string value = "untouched";
    FUZZ_REQUIRE(parser.getValue(edit.section, edit.key, value) == (expectedValue ? 1 : 0));
    FUZZ_REQUIRE(value == (expectedValue ? *expectedValue : "untouched"));
    FUZZ_REQUIRE(parser.getString(edit.section, edit.key, "default") ==
                 (expectedValue ? *expectedValue : "default"));
    // A number that was stored reads back as itself.
    if (edit.op == fuzz::Edit::Op::SetNumber && expectedValue != nullptr)
        FUZZ_REQUIRE(parser.getInt(edit.section, edit.key, 0) == edit.number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ORVAUtils::ConfParser parser;
    Store model;
    fuzz::EditScript script(data, size);
    fuzz::Edit edit;
    while (script.next(edit)) {
        FUZZ_REQUIRE(fuzz::apply(parser, edit) == fuzz::apply(model, edit));
        checkLookups(parser, model, edit);
        FUZZ_REQUIRE(fuzz::snapshot(parser) == model);
    }
    return 0;
}
