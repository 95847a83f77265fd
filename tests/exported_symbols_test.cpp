// SPDX-License-Identifier: MIT
// The shared library exports the ORVAUtils API and nothing else, every symbol in the version
// node of the release that added it. The dynamic symbol table and its version sections are
// read straight from the ELF file, so the check needs no binutils at test time.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// What may be exported besides ORVAUtils names because the C++ runtime forces it. Nothing is,
// today: the version script makes every other symbol local.
const std::set<std::string> kRuntimeForced = {};

// The version node of 1.0's symbols. A later 1.x adds its symbols in a node of its own; the
// symbols of 1.0 never move.
const char* const kVersionNode = "ORVAUTILS_1.0";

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

// One defined global or weak symbol of .dynsym: its demangled name and the name of the
// version it is bound to by default ("" when it has none, "hidden:" before the name of a
// version that only an explicit name@version reference reaches).
struct ExportedSymbol {
    std::string name;
    std::string version;
};

// The defined global and weak symbols of the 64-bit ELF image's .dynsym, demangled, with their
// versions from .gnu.version (one entry per symbol) and .gnu.version_d (the definitions).
std::vector<ExportedSymbol> definedDynamicSymbols(const std::string& image)
{
    std::vector<ExportedSymbol> exported;
    if (image.size() < sizeof(Elf64_Ehdr))
        return exported;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return exported;
    auto sectionAt = [&](std::size_t index) {
        Elf64_Shdr section;
        std::memcpy(&section, image.data() + header.e_shoff + index * sizeof section,
                    sizeof section);
        return section;
    };
    auto read = [&](auto& into, std::size_t offset) {
        std::memcpy(&into, image.data() + offset, sizeof into);
    };

    Elf64_Shdr symbols{};
    Elf64_Shdr versions{};
    std::map<unsigned, std::string> definitions;  // version index -> version name
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        const Elf64_Shdr section = sectionAt(index);
        if (section.sh_type == SHT_DYNSYM)
            symbols = section;
        else if (section.sh_type == SHT_GNU_versym)
            versions = section;
        else if (section.sh_type == SHT_GNU_verdef) {
            const Elf64_Shdr names = sectionAt(section.sh_link);
            std::size_t offset = section.sh_offset;
            for (std::size_t count = 0; count < section.sh_info; ++count) {
                Elf64_Verdef definition;
                read(definition, offset);
                Elf64_Verdaux first;
                read(first, offset + definition.vd_aux);
                definitions[definition.vd_ndx] = image.data() + names.sh_offset + first.vda_name;
                offset += definition.vd_next;
            }
        }
    }
    if (symbols.sh_type != SHT_DYNSYM)
        return exported;

    const Elf64_Shdr strings = sectionAt(symbols.sh_link);
    for (std::size_t number = 0; (number + 1) * sizeof(Elf64_Sym) <= symbols.sh_size; ++number) {
        Elf64_Sym symbol;
        read(symbol, symbols.sh_offset + number * sizeof symbol);
        const unsigned binding = ELF64_ST_BIND(symbol.st_info);
        if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK))
            continue;
        std::string version;
        if (versions.sh_type == SHT_GNU_versym) {
            Elf64_Half entry;
            read(entry, versions.sh_offset + number * sizeof entry);
            const auto found = definitions.find(entry & 0x7fffu);
            if (found != definitions.end())
                version = ((entry & 0x8000u) != 0 ? "hidden:" : "") + found->second;
        }
        exported.push_back({demangle(image.data() + strings.sh_offset + symbol.st_name), version});
    }
    return exported;
}

bool isApiName(const std::string& name)
{
    return std::any_of(std::begin(kApiPrefixes), std::end(kApiPrefixes),
                       [&](const char* prefix) { return name.rfind(prefix, 0) == 0; });
}

class ExportedSymbols : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string image = readWholeFile(ORVAUTILS_LIBRARY_FILE);
        ASSERT_FALSE(image.empty()) << "cannot read " << ORVAUTILS_LIBRARY_FILE;
        exported_ = definedDynamicSymbols(image);
        // A table read wrongly would let anything pass; these must be there.
        std::set<std::string> names;
        for (const ExportedSymbol& symbol : exported_)
            names.insert(symbol.name);
        for (const char* expected :
             {"ORVAUtils::TrimString(std::__cxx11::basic_string<char, "
              "std::char_traits<char>, std::allocator<char> > const&)",
              "typeinfo for ORVAUtils::ConfParser", "vtable for ORVAUtils::ConfParser"})
            ASSERT_EQ(names.count(expected), 1u) << "missing export: " << expected;
    }

    std::vector<ExportedSymbol> exported_;
};

// The version node itself shows as an absolute symbol of its own name.
bool isVersionNode(const ExportedSymbol& symbol)
{
    return symbol.name == symbol.version;
}

TEST_F(ExportedSymbols, OnlyTheOrvaUtilsApiLeavesTheLibrary)
{
    for (const ExportedSymbol& symbol : exported_)
        EXPECT_TRUE(isApiName(symbol.name) || isVersionNode(symbol) ||
                    kRuntimeForced.count(symbol.name) != 0)
            << "exported outside ORVAUtils: " << symbol.name;
}

TEST_F(ExportedSymbols, EverySymbolCarriesTheVersionNodeByDefault)
{
    for (const ExportedSymbol& symbol : exported_)
        EXPECT_EQ(symbol.version, kVersionNode) << "version of " << symbol.name;
}

}  // namespace
