// SPDX-License-Identifier: MIT
// Trimming, splitting and POSIX path decomposition.
#include "text/trim.h"

#include <orvautils/StringUtils.h>

#include <libgen.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace ORVAUtils {

namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// Applies dirname(3) or basename(3) to a private copy of path up to its first NUL byte: both
// may modify their argument, and the caller's string must stay as it was.
std::string applyPosixPathOp(const std::string& path, char* (*op)(char*))
{
    std::unique_ptr<char, FreeDeleter> copy(::strdup(path.c_str()));
    if (!copy)
        return std::string();
    const char* result = op(copy.get());
    return result != nullptr ? std::string(result) : std::string();
}

}  // namespace

std::string TrimString(const std::string& text)
{
    return std::string(trimView(text));
}

int StringExplode(std::vector<std::string>& pieces, const std::string& text, const char* delimiter)
{
    if (delimiter == nullptr)
        return 0;
    pieces.clear();
    const std::size_t delimiterLength = std::strlen(delimiter);
    // An empty delimiter occurs everywhere; searching for it would never advance.
    if (delimiterLength == 0) {
        if (!text.empty())
            pieces.push_back(text);
        return 1;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(delimiter, start, delimiterLength);
        const std::size_t end = found == std::string::npos ? text.size() : found;
        if (end > start)
            pieces.emplace_back(text, start, end - start);
        if (found == std::string::npos)
            return 1;
        start = found + delimiterLength;
    }
}

std::string GetPathDirName(const std::string& path)
{
    return applyPosixPathOp(path, dirname);
}

// <libgen.h> maps basename to the POSIX __xpg_basename, which strips trailing slashes.
std::string GetPathBaseName(const std::string& path)
{
    return applyPosixPathOp(path, basename);
}

// Like the other path helpers, reads path only up to its first NUL byte.
std::string GetPathExt(const std::string& path)
{
    const char* dot = std::strrchr(path.c_str(), '.');
    return dot != nullptr ? std::string(dot + 1) : std::string();
}

}  // namespace ORVAUtils
