// SPDX-License-Identifier: MIT
// confdemo: loads a configuration file and shows what a service would read from it.
//
//   confdemo examples/service.conf
#include <orvautils/ConfParser.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    ORVAUtils::ConfParser conf;
    // loadFromFile itself says on stderr why a file does not parse; a file that cannot be
    // opened or read fails silently, so say that here.
    if (conf.loadFromFile(argv[1]) == 0) {
        std::fprintf(stderr, "%s: cannot load %s\n", argv[0], argv[1]);
        return 1;
    }

    // Every section and key, in the store's byte-wise order.
    for (const std::string& section : conf.enumSections()) {
        std::printf("[%s]\n", section.c_str());
        for (const std::string& key : conf.enumSectionKeys(section))
            std::printf("  %s = %s\n", key.c_str(), conf.getString(section, key, "").c_str());
    }

    // Typed reads with defaults, as the service would do them.
    const int port = conf.getInt("listener", "port", 8080);
    const int workers = conf.getInt("listener", "workers", 4);
    std::vector<std::string> origins;
    conf.getOptions("listener", "allowed_origins", ", ", origins);

    std::printf("\nlistener: port %d, %d workers, %zu allowed origins:", port, workers,
                origins.size());
    for (const std::string& origin : origins)
        std::printf(" %s", origin.c_str());
    std::printf("\nlog level: %s\n", conf.getString("logging", "level", "info").c_str());
    return 0;
}
