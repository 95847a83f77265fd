// Placeholder until the runner lands.
#include <orvautils/ProcessRunner.h>

namespace ORVAUtils {
struct ProcessRunnerData {};
ProcessRunner::ProcessRunner(const char*, const char*, const char*, const char*, const char*,
                             const char*, const char*, const char*, const char*, const char*)
    : data_(std::make_unique<ProcessRunnerData>()) {}
ProcessRunner::ProcessRunner(const char*, const char**) : data_(std::make_unique<ProcessRunnerData>()) {}
ProcessRunner::ProcessRunner(const ProcessRunner&) : data_(std::make_unique<ProcessRunnerData>()) {}
ProcessRunner& ProcessRunner::operator=(const ProcessRunner&) { return *this; }
ProcessRunner::~ProcessRunner() = default;
void ProcessRunner::addArguments(const char*, const char*, const char*, const char*, const char*,
                                 const char*, const char*, const char*, const char*) {}
void ProcessRunner::addEnv(const std::string&, const std::string&) {}
void ProcessRunner::setRuntimeIdentity(const std::string&, bool) {}
std::string ProcessRunner::toString() { return std::string(); }
std::string ProcessRunner::getCapturedOutput() { return std::string(); }
std::string ProcessRunner::getCapturedOutputErr() { return std::string(); }
}  // namespace ORVAUtils
