// SPDX-License-Identifier: MIT
// Fuzz input read as a sequence of edits of a store, and the edits applied to a ConfParser or
// to a plain Store model.
#pragma once

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

struct Edit {
    enum class Op { CreateSection, SetText, SetNumber, RemoveSection, EmptySection };
    Op op = Op::CreateSection;
    bool createIfMissing = false;
    std::string section;
    std::string key;
    std::string value;  // SetText
    int number = 0;     // SetNumber
};

// Decodes edits from bytes. One byte gives the operation (its low seven bits modulo 5) and,
// in bit 7, createIfMissing. Each name or value is one byte: below 0x80 it picks one of a few
// fixed names, so that edits meet the same sections and keys again; from 0x80 its low six bits
// are the length of the raw bytes that follow. A number is four bytes, little-endian.
class EditScript {
public:
    EditScript(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // The next edit, or false at the end of the input.
    bool next(Edit& edit);

private:
    std::string text();
    std::uint8_t byte();

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Both return what the edit returns: createSection's result, 0 for the others.
int apply(ORVAUtils::ConfParser& parser, const Edit& edit);
int apply(Store& model, const Edit& edit);

}  // namespace fuzz
