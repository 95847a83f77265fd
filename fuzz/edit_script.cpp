// SPDX-License-Identifier: MIT
#include "edit_script.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace fuzz {

namespace {

// Names that stress the table order and the saver's refusals: the empty name, a prefix pair,
// case, a trailing blank, digits, bytes from 0x80, and text that means something in a file.
const std::array<std::string, 16> kNames = {
    "",     "a",        "ab", "A",  "a ", " a",  "10",   "9",
    "\x80", "\xc3\xa9", "[x", "y]", "#k", "k=v", "a\nb", std::string("a\0b", 3),
};

}  // namespace

// Past the end of the input this yields 0 and at_ stays put, so a truncated edit still decodes:
// its missing names become the empty name and its missing number bytes zero.
std::uint8_t EditScript::byte()
{
    return at_ < size_ ? data_[at_++] : 0;
}

std::string EditScript::text()
{
    const std::uint8_t choice = byte();
    if (choice < 0x80)
        return kNames[choice % kNames.size()];
    // Bit 6 is ignored, and the length is cut to what is left: 0x83 and 0xc3 both ask for 3 bytes,
    // but get 2 if only 2 remain. at_ never exceeds size_, so the subtraction cannot wrap.
    const std::size_t length = std::min<std::size_t>(choice & 0x3f, size_ - at_);
    std::string raw(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return raw;
}

bool EditScript::next(Edit& edit)
{
    if (at_ >= size_)
        return false;
    const std::uint8_t code = byte();
    // Clears the caller's reused object, so an operation that reads no key or value does not carry
    // over those of the edit before.
    edit = Edit();
    // For example, 0x81 gives 1 % 5, SetText, with createIfMissing set. The modulo keeps the
    // result within the five enumerators.
    edit.op = static_cast<Edit::Op>((code & 0x7f) % 5);
    edit.createIfMissing = (code & 0x80) != 0;
    edit.section = text();
    switch (edit.op) {
        case Edit::Op::SetText:
            edit.key = text();
            edit.value = text();
            break;
        case Edit::Op::SetNumber: {
            edit.key = text();
            // A braced list is evaluated left to right, which fixes the order in which the four
            // bytes are consumed.
            std::uint8_t bytes[4] = {byte(), byte(), byte(), byte()};
            const std::uint32_t bits = bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                       static_cast<std::uint32_t>(bytes[3]) << 24;
            // Copies the bit pattern, so all int values can occur: fe ff ff ff becomes -2.
            std::memcpy(&edit.number, &bits, sizeof edit.number);
            break;
        }
        default:
            break;
    }
    return true;
}

int apply(ORVAUtils::ConfParser& parser, const Edit& edit)
{
    switch (edit.op) {
        case Edit::Op::CreateSection:
            return parser.createSection(edit.section);
        case Edit::Op::SetText:
            parser.setValue(edit.section, edit.key, edit.value, edit.createIfMissing);
            return 0;
        case Edit::Op::SetNumber:
            parser.setValue(edit.section, edit.key, edit.number, edit.createIfMissing);
            return 0;
        case Edit::Op::RemoveSection:
            parser.removeSection(edit.section);
            return 0;
        case Edit::Op::EmptySection:
            parser.emptySection(edit.section);
            return 0;
    }
    return 0;
}

namespace {

// An existing key is overwritten whatever createIfMissing says; the flag matters only when the
// section or the key is absent. Without it the model stays unchanged, with it operator[] adds
// whichever is missing.
void setModelValue(Store& model, const Edit& edit, const std::string& value)
{
    const auto section = model.find(edit.section);
    if (section != model.end()) {
        const auto entry = section->second.find(edit.key);
        if (entry != section->second.end()) {
            entry->second = value;
            return;
        }
    }
    if (edit.createIfMissing)
        model[edit.section][edit.key] = value;
}

}  // namespace

int apply(Store& model, const Edit& edit)
{
    switch (edit.op) {
        case Edit::Op::CreateSection:
            // emplace leaves an existing section and its keys alone and reports false, so creating
            // the same section twice gives 1, then 0.
            return model.emplace(edit.section, Store::mapped_type()).second ? 1 : 0;
        case Edit::Op::SetText:
            setModelValue(model, edit, edit.value);
            return 0;
        case Edit::Op::SetNumber:
            setModelValue(model, edit, std::to_string(edit.number));
            return 0;
        case Edit::Op::RemoveSection:
            model.erase(edit.section);
            return 0;
        case Edit::Op::EmptySection:
            // The section itself stays in the model without keys, unlike after RemoveSection; an
            // unknown section is not created.
            if (const auto section = model.find(edit.section); section != model.end())
                section->second.clear();
            return 0;
    }
    return 0;
}

}  // namespace fuzz
