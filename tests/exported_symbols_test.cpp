// SPDX-License-Identifier: MIT
// The shared library exports the ORVAUtils API and nothing else. The dynamic symbol table is
// read straight from the ELF file, so the check needs no binutils at test time.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

namespace {

// What may be exported besides ORVAUtils names because the C++ runtime forces it. Nothing is,
// today: the version script makes every other symbol local.
const std::set<std::string> kRuntimeForced = {};

// Demangled forms of the names the version script exports.
const char* const kApiPrefixes[] = {
    "ORVAUtils::",
    "typeinfo for ORVAUtils::",
    "typeinfo name for ORVAUtils::",
    "vtable for ORVAUtils::",
};

std::string readWholeFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string demangle(const char* name)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 ? std::string(text.get()) : std::string(name);
}

// The defined global and weak symbols of the 64-bit ELF image's .dynsym, demangled.
std::set<std::string> definedDynamicSymbols(const std::string& image)
{
    std::set<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr))
        return names;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return names;
    auto sectionAt = [&](std::size_t index) {
        Elf64_Shdr section;
        std::memcpy(&section, image.data() + header.e_shoff + index * sizeof section,
                    sizeof section);
        return section;
    };
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        const Elf64_Shdr symbols = sectionAt(index);
        if (symbols.sh_type != SHT_DYNSYM)
            continue;
        const Elf64_Shdr strings = sectionAt(symbols.sh_link);
        for (std::size_t offset = 0; offset + sizeof(Elf64_Sym) <= symbols.sh_size;
             offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + symbols.sh_offset + offset, sizeof symbol);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK))
                continue;
            names.insert(demangle(image.data() + strings.sh_offset + symbol.st_name));
        }
    }
    return names;
}

bool isApiName(const std::string& name)
{
    for (const char* prefix : kApiPrefixes)
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST(ExportedSymbols, OnlyTheOrvaUtilsApiLeavesTheLibrary)
{
    const std::string image = readWholeFile(ORVAUTILS_LIBRARY_FILE);
    ASSERT_FALSE(image.empty()) << "cannot read " << ORVAUTILS_LIBRARY_FILE;
    const std::set<std::string> exported = definedDynamicSymbols(image);

    // A table read wrongly would let anything pass; these must be there.
    for (const char* expected :
         {"ORVAUtils::TrimString(std::__cxx11::basic_string<char, "
          "std::char_traits<char>, std::allocator<char> > const&)",
          "typeinfo for ORVAUtils::ConfParser", "vtable for ORVAUtils::ConfParser"})
        EXPECT_EQ(exported.count(expected), 1u) << "missing export: " << expected;

    for (const std::string& name : exported)
        EXPECT_TRUE(isApiName(name) || kRuntimeForced.count(name) != 0)
            << "exported outside ORVAUtils: " << name;
}

}  // namespace
