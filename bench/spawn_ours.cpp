#include "spawner.h"

#include <orvautils/ProcessRunner.h>

#include <utility>

namespace bench {

// The description is built on every call, as a caller that runs a command does.
int runOurs(const char* const* argv)
{
    ORVAUtils::ProcessRunner runner(argv[0], const_cast<const char**>(argv));
    return runner.run(true, false);
}

// The text is only the caller's once copied out of the runner, so the copy is part of the cost.
int captureOurs(const char* const* argv, bool both, Captured& captured)
{
    ORVAUtils::ProcessRunner runner(argv[0], const_cast<const char**>(argv));
    int status = runner.run(true, true, both);
    auto texts = std::make_shared<std::pair<std::string, std::string>>(
        runner.getCapturedOutput(), both ? runner.getCapturedOutputErr() : std::string());
    captured = {texts, texts->first, texts->second};
    return status;
}

}  // namespace bench
