// SPDX-License-Identifier: MIT
// ProcessRunner as a compared spawner, used as a caller uses it.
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

namespace {

// getCapturedOutput() and getCapturedOutputErr() return copies: the caller's cost of holding
// the text, on top of run().
void fetchOurs(Captured& captured)
{
    auto runner = std::static_pointer_cast<ORVAUtils::ProcessRunner>(captured.owner);
    auto texts = std::make_shared<std::pair<std::string, std::string>>(
        runner->getCapturedOutput(), runner->getCapturedOutputErr());
    captured = {texts, texts->first, texts->second};
}

}  // namespace

int captureOurs(const char* const* argv, bool both, bool reuse, Captured& captured)
{
    auto runner =
        reuse && captured.owner != nullptr
            ? std::static_pointer_cast<ORVAUtils::ProcessRunner>(captured.owner)
            : std::make_shared<ORVAUtils::ProcessRunner>(argv[0], const_cast<const char**>(argv));
    int status = runner->run(true, true, both);
    captured = {runner, {}, {}, &fetchOurs};
    return status;
}

}  // namespace bench
