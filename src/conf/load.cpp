// Placeholder until the loader lands.
#include "conf/table.h"

namespace ORVAUtils {
ConfParser::ConfParser(const char*) : table_(std::make_unique<SectionTable>()) {}
int ConfParser::loadFromFile(const char*) { return 0; }
int ConfParser::loadFile(const char*, std::vector<std::string>&) { return 0; }
std::string ConfParser::matchSection(std::string) { return std::string(); }
int ConfParser::matchKeyValue(std::string, std::string&, std::string&) { return 0; }
}  // namespace ORVAUtils
