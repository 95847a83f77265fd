// SPDX-License-Identifier: MIT
// The shell dump's one table of reserved names, through the program: each is refused whether
// the file alone or a prefix with it makes the name, a name that only holds one inside is
// printed, and the manual page and the README list every one.
#include "dump_format.h"
#include "orvaconf_support.h"

#include <iterator>
#include <regex>
#include <string>

namespace {

using namespace orvaconf_test;

class OrvaconfDumpNames : public OrvaconfTest {
protected:
    std::string text() const override { return ""; }
};

// The one table of reserved names: each is refused whether the file alone or a prefix with it
// makes the name, and each is listed in the manual page and the README.
TEST_F(OrvaconfDumpNames, EveryReservedNameIsRefusedWithOrWithoutAPrefixAndListedInTheDocs)
{
    const std::string manual = readFile(ORVAUTILS_SOURCE_DIR "/tools/orvaconf.1");
    const std::string readme = readFile(ORVAUTILS_SOURCE_DIR "/README.md");
    for (const orvaconf::ReservedName& reserved : orvaconf::kReservedShellNames) {
        const std::string listed(reserved.name);
        const std::regex word("(^|[^A-Za-z0-9_])" + listed + "($|[^A-Za-z0-9_])");
        EXPECT_TRUE(std::regex_search(manual, word)) << listed << " is not in orvaconf.1";
        EXPECT_NE(readme.find("`" + listed + "`"), std::string::npos) << listed << ": README";
        const std::string name = listed + (reserved.isFamily ? "X" : "");
        const std::size_t cut = name.find('_');
        if (cut == std::string::npos)
            continue;  // a printed name always holds the '_' between section and key
        const struct {
            std::string prefix;
            std::string section;
        } ways[] = {{"", name.substr(0, cut)}, {name.substr(0, 1), name.substr(1, cut - 1)}};
        for (const auto& way : ways) {
            writeFile(file_, "[" + way.section + "]\n" + name.substr(cut + 1) + "=x\n[a]\nb=1\n");
            Args args{"dump", "@", "--format", "sh"};
            if (!way.prefix.empty())
                args.insert(args.end(), {"--prefix", way.prefix});
            const Outcome outcome = run(args);
            EXPECT_EQ(outcome.status, 65) << name << " --prefix " << way.prefix;
            EXPECT_EQ(outcome.out, "") << name;
            EXPECT_NE(outcome.err.find("shell name " + name + ", which"), std::string::npos)
                << outcome.err;
        }
    }
    const Case printed[] = {
        {{"dump", "@", "--format", "sh"}, 0, "XLD_A='1'\n"},
        {{"dump", "@", "--format", "sh", "--prefix", "MY_"}, 0, "MY_LC_X='1'\n"},
        {{"dump", "@", "--format", "sh", "--prefix", "A"}, 0, "A_BASH_ENV='1'\n"},
        {{"dump", "@", "--format", "sh", "--prefix", "TERMINFO"}, 0, "TERMINFO_DIRS_x='1'\n"},
    };
    const std::string files[] = {"[XLD]\nA=1\n", "[LC]\nX=1\n", "[_BASH]\nENV=1\n",
                                 "[_DIRS]\nx=1\n"};
    for (std::size_t i = 0; i < std::size(files); ++i) {
        writeFile(file_, files[i]);
        const Outcome outcome = run(printed[i].args);
        EXPECT_EQ(outcome.status, printed[i].status) << files[i] << outcome.err;
        EXPECT_EQ(outcome.out, printed[i].out) << files[i];
    }
}

}  // namespace
