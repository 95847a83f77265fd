// Helpers for the configuration store suites: a private temporary directory, fixture files,
// and the store's content as one comparable text.
#pragma once

#include <orvautils/ConfParser.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace conftest {

// A directory of its own under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                              "/orvautils-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& name) const { return path_ + "/" + name; }

    // Writes bytes (any bytes, NUL included) to name and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const
    {
        const std::string file = path(name);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush())
            throw std::runtime_error("cannot write " + file);
        return file;
    }

private:
    std::string path_;
};

// "[section]\nkey=value\n..." in table order: the whole store as one string.
inline std::string Dump(ORVAUtils::ConfParser& conf)
{
    std::string text;
    for (const std::string& section : conf.enumSections()) {
        text += "[" + section + "]\n";
        for (const std::string& key : conf.enumSectionKeys(section)) {
            std::string value;
            conf.getValue(section, key, value);
            text += key + "=" + value + "\n";
        }
    }
    return text;
}

}  // namespace conftest
