// SPDX-License-Identifier: MIT
// A store built from arbitrary bytes, saved and loaded again. The first byte chooses how the
// store is built: even, the rest is a configuration file to load; odd, the rest is an edit
// script, which can also build stores that the saver must refuse.
//
// Properties: saveFile accepts exactly the stores whose text reads back as the same structure,
// and every store that a load produces; an accepted save writes the writer's form exactly,
// reads back as the same store (values trimmed) and saves again to the same text; a refused
// save writes nothing, leaves the target as it was, prints one line, and leaves no file behind.
#include "edit_script.h"
#include "fuzz_support.h"
#include "reference.h"

#include <orvautils/ConfParser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using fuzz::Store;
using ORVAUtils::ConfParser;
namespace reference = fuzz::reference;

const char kPreviousText[] = "[previous]\nkey=old\n";

// One printable line that begins with "saveFile: ": names are escaped, a value never shown.
void requireRefusalMessage(const std::string& message)
{
    FUZZ_REQUIRE(message.rfind("saveFile: ", 0) == 0);
    FUZZ_REQUIRE(message.find('\n') == message.size() - 1);
    for (std::size_t at = 0; at + 1 < message.size(); ++at)
        FUZZ_REQUIRE(message[at] >= 0x20 && message[at] < 0x7f);
}

void checkStreamSave(ConfParser& parser, bool saveable, const std::string& expectedText)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    FUZZ_REQUIRE(stream != nullptr);
    int result = -1;
    const std::string message = fuzz::captureStderr([&] { result = parser.saveFile(stream); });
    std::fclose(stream);
    const std::string written(buffer, size);
    std::free(buffer);

    FUZZ_REQUIRE(result == (saveable ? 1 : 0));
    if (saveable) {
        FUZZ_REQUIRE(written == expectedText);
        FUZZ_REQUIRE(message.empty());
    } else {
        FUZZ_REQUIRE(written.empty());
        requireRefusalMessage(message);
    }
}

// Saves to the path over an earlier file and returns what saveFile returned.
int savePath(ConfParser& parser, const std::string& path, std::string& message)
{
    fuzz::writeFile(path, kPreviousText);
    int result = -1;
    message = fuzz::captureStderr([&] { result = parser.saveFile(path.c_str()); });
    // Neither an accepted nor a refused save leaves a temporary file beside the target.
    FUZZ_REQUIRE(fuzz::directoryEntries(fuzz::scratchDirectory()) ==
                 std::vector<std::string>{"roundtrip.conf"});
    return result;
}

void checkRoundTrip(ConfParser& parser, bool loaded)
{
    const Store store = fuzz::snapshot(parser);
    const bool saveable = reference::saveable(store);
    FUZZ_REQUIRE(saveable || !loaded);
    const std::string expectedText = reference::text(store);
    checkStreamSave(parser, saveable, expectedText);

    const std::string path = fuzz::scratchPath("roundtrip.conf");
    std::string message;
    const int result = savePath(parser, path, message);
    FUZZ_REQUIRE(result == (saveable ? 1 : 0));
    if (!saveable) {
        FUZZ_REQUIRE(fuzz::readFile(path) == kPreviousText);
        requireRefusalMessage(message);
        return;
    }
    FUZZ_REQUIRE(message.empty());
    FUZZ_REQUIRE(fuzz::readFile(path) == expectedText);

    ConfParser reloaded;
    FUZZ_REQUIRE(reloaded.loadFromFile(path.c_str()) == 1);
    const Store reread = fuzz::snapshot(reloaded);
    FUZZ_REQUIRE(reread == reference::withTrimmedValues(store));

    FUZZ_REQUIRE(savePath(reloaded, path, message) == 1);
    const std::string second = fuzz::readFile(path);
    FUZZ_REQUIRE(second == reference::text(reread));
    // A loaded store holds trimmed values already, so it comes back byte for byte.
    FUZZ_REQUIRE(!loaded || second == expectedText);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool fromFile = data[0] % 2 == 0;
    ConfParser parser;
    if (fromFile) {
        const std::string path = fuzz::scratchPath("input.conf");
        fuzz::writeFile(path, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        fuzz::captureStderr([&] { parser.loadFromFile(path.c_str()); });
        std::remove(path.c_str());
    } else {
        fuzz::EditScript script(data + 1, size - 1);
        fuzz::Edit edit;
        while (script.next(edit))
            fuzz::apply(parser, edit);
    }
    checkRoundTrip(parser, fromFile);
    return 0;
}
