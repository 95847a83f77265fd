// SPDX-License-Identifier: MIT
#include "dump_format.h"

#include "output.h"
#include "status.h"
#include "text/printable.h"
#include "whole_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvaconf {
namespace {

using ORVAUtils::ConfParser;

// Prints a parsed store in the form dumpStore is asked for: INI through the store's own saveFile,
// or shell assignments, JSON or plain lines built from the callbacks of forEachEntry. The shell
// and JSON forms gather their whole text before printing, which lets a shell dump be refused with
// no assignment written; the plain lines go out entry by entry. Parsing a format name, the
// synopsis and the format list all read kDumpFormats, so they accept and show the same names.
bool isDigit(char byte)
{
    return byte >= '0' && byte <= '9';
}

bool isWordByte(char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || isDigit(byte) ||
           byte == '_';
}

// prefix + section_key with every byte other than an ASCII letter, digit or '_' as '_', and
// without a prefix a leading '_' when it would begin with a digit: always a valid shell
// variable name.
std::string shellName(const char* prefix, const std::string& section, const std::string& key)
{
    // The mapping is not one to one: section "a.b" with key "c" and section "a" with key "b_c"
    // both give a_b_c, which is why dumpShell looks for collisions.
    std::string name = section + "_" + key;
    for (char& byte : name)
        if (!isWordByte(byte))
            byte = '_';
    // The prefix goes in after the replacement and is not altered, so the caller must pass one
    // that can start a shell name. Without one, name[0] exists even for an empty section and key,
    // because of the joining '_'.
    if (prefix != nullptr)
        name.insert(0, prefix);
    else if (isDigit(name[0]))
        name.insert(0, 1, '_');
    return name;
}

// 'text' with each quote as '\'' : sh takes every other byte inside single quotes literally.
std::string shellQuoted(std::string_view text)
{
    std::string quoted = "'";
    // it's becomes 'it'\''s': the quote closes the string, an escaped quote follows, and a new
    // string opens.
    for (const char byte : text)
        quoted += byte == '\'' ? std::string("'\\''") : std::string(1, byte);
    return quoted + "'";
}

int dumpShell(ConfParser& store, const char* prefix)
{
    // Every name first, so that a collision refuses the dump before any line is written.
    std::map<std::string, std::pair<std::string, std::string>> names;  // name -> section, key
    std::string lines;
    bool refused = false;
    forEachEntry(
        store, [](const std::string&) {},
        [&](const std::string& section, const std::string& key, const std::string& value) {
            const std::string name = shellName(prefix, section, key);
            // The first problem is the one reported; later entries are still visited, but refused
            // keeps them silent.
            if (isReservedShellName(name) && !refused) {
                refused = true;
                std::fprintf(stderr,
                             "orvaconf: %s maps to the shell name %s, which the shell, the C "
                             "library or the terminal database gives a meaning to; nothing "
                             "written (%s)\n",
                             ORVAUtils::placeOf(section, key).c_str(), name.c_str(),
                             prefix == nullptr ? "--prefix names every variable"
                                               : "another --prefix avoids it");
            }
            // try_emplace leaves an existing entry as it is, so on a collision found still holds
            // the section and key that took the name first, and the message can give both.
            const auto [found, added] = names.try_emplace(name, section, key);
            if (!added && !refused) {
                refused = true;
                std::fprintf(stderr,
                             "orvaconf: %s and %s both map to the shell name %s; nothing "
                             "written\n",
                             ORVAUtils::placeOf(found->second.first, found->second.second).c_str(),
                             ORVAUtils::placeOf(section, key).c_str(), name.c_str());
            }
            lines += name + "=" + shellQuoted(value) + "\n";
        });
    if (refused)
        return kBadValue;
    printText(lines);
    return kDone;
}

// The length of the well-formed UTF-8 sequence at the start of text (no overlong form, no
// surrogate, nothing above U+10FFFF), or 0.
std::size_t utf8Length(std::string_view text)
{
    const auto byte = [&](std::size_t at) {
        return static_cast<unsigned char>(text[at]);
    };
    // text must not be empty, as its first byte is read unchecked; jsonString calls this with at
    // least one byte left.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xbf;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // The second byte's range narrows for some leads: e0 80 would be overlong, ed a0 would
        // start a surrogate, and f4 90 would lie above U+10FFFF.
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut off by the end of text gives 0 with no read
    // past it.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t at = 2; at < length; ++at)
        if (byte(at) < 0x80 || byte(at) > 0xbf)
            return 0;
    return length;
}

// A JSON string of text: well-formed UTF-8 as it is; a byte that is not part of well-formed
// UTF-8 as \u00XX, the character of that byte's value (as Latin-1 reads it).
std::string jsonString(std::string_view text)
{
    std::string json = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char byte = text[at];
        const std::size_t length = utf8Length(text.substr(at));
        if (length > 1) {
            json.append(text.substr(at, length));
            at += length;
            continue;
        }
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += byte;
        } else if (length == 1 && static_cast<unsigned char>(byte) >= 0x20) {
            json += byte;
        } else {
            // Six characters and the terminating NUL. The cast keeps a byte above 7f from being
            // sign-extended into more than four digits.
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(byte));
            json += escaped;
        }
        ++at;
    }
    return json + "\"";
}

void dumpJson(ConfParser& store)
{
    std::string json = "{";
    bool firstSection = true;
    bool firstKey = true;
    forEachEntry(
        store,
        [&](const std::string& section) {
            // Each section's opening also closes the one before it, so the last is left open for
            // the end of the function. This needs a section's callback to come before its entries.
            json += firstSection ? "\n  " : "\n  },\n  ";
            json += jsonString(section) + ": {";
            firstSection = false;
            firstKey = true;
        },
        [&](const std::string&, const std::string& key, const std::string& value) {
            json += firstKey ? "\n    " : ",\n    ";
            json += jsonString(key) + ": " + jsonString(value);
            firstKey = false;
        });
    // With no section at all the result is "{}"; otherwise the last section's object is closed
    // first.
    json += firstSection ? "}\n" : "\n  }\n}\n";
    printText(json);
}

void dumpLines(ConfParser& store)
{
    forEachEntry(
        store, [](const std::string&) {},
        [](const std::string& section, const std::string& key, const std::string& value) {
            printText(section + "." + key + "=" + value + "\n");
        });
}

}  // namespace

bool isReservedShellName(std::string_view name)
{
    // A family entry matches every name that begins with it, any other entry just the equal name.
    // A name shorter than the family's gives a shorter substr and so does not match.
    return std::any_of(std::begin(kReservedShellNames), std::end(kReservedShellNames),
                       [name](const ReservedName& reserved) {
                           return reserved.isFamily
                                      ? name.substr(0, reserved.name.size()) == reserved.name
                                      : name == reserved.name;
                       });
}

bool isShellNameStart(const char* text)
{
    // The empty text is refused here too, since the loop below would accept it.
    if (isDigit(text[0]) || text[0] == '\0')
        return false;
    for (const char* byte = text; *byte != '\0'; ++byte)
        if (!isWordByte(*byte))
            return false;
    return true;
}

bool parseDumpFormat(const char* name, DumpFormat& format)
{
    // An unknown name returns false and leaves format as the caller set it.
    for (const DumpFormatName& known : kDumpFormats)
        if (known.name == name) {
            format = known.format;
            return true;
        }
    return false;
}

std::string dumpFormatNames(const char* separator, const char* last)
{
    std::string names;
    for (const DumpFormatName& known : kDumpFormats) {
        // last goes before the final name and separator before the others: with ", " and " or ",
        // three names read "a, b or c". Comparing addresses works because known refers to the
        // array element itself, not a copy.
        if (!names.empty())
            names += &known == std::end(kDumpFormats) - 1 ? last : separator;
        names += known.name;
    }
    return names;
}

const char* dumpSynopsis()
{
    // Static, so the returned pointer stays valid after the call; the text is built on the first
    // call.
    static const std::string synopsis =
        "FILE [--format " + dumpFormatNames("|", "|") + "] [--prefix PFX]";
    return synopsis.c_str();
}

int listDumpFormats()
{
    printText(dumpFormatNames("\n", "\n") + "\n");
    return kDone;
}

int dumpStore(ConfParser& store, DumpFormat format, const char* prefix)
{
    switch (format) {
        case DumpFormat::kIni:
            // A result of 0 from saveFile is the failure here, unlike the status codes this
            // function returns.
            if (store.saveFile(stdout) == 0)
                return kFileError;
            return kDone;
        case DumpFormat::kShell:
            return dumpShell(store, prefix);
        case DumpFormat::kJson:
            dumpJson(store);
            return kDone;
        case DumpFormat::kLines:
            dumpLines(store);
            return kDone;
    }
    // Reached just for a value that is none of the enumerators above, as each case returns.
    return kDone;
}

}  // namespace orvaconf
