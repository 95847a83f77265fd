// SPDX-License-Identifier: MIT
// ProcessRunner's description of a program: path, arguments, environment additions, identity.
#include "process/process_runner_data.h"

namespace ORVAUtils {

namespace {

// Appends the texts of a null-terminated list; the first null pointer ends it.
void appendUntilNull(std::vector<std::string>& arguments, const char* const* list)
{
    // Tests the element, not the list, so list itself must point to at least a terminating null.
    for (; *list != nullptr; ++list)
        arguments.emplace_back(*list);
}

}  // namespace

ProcessRunner::ProcessRunner(const char* path, const char* arg1, const char* arg2, const char* arg3,
                             const char* arg4, const char* arg5, const char* arg6, const char* arg7,
                             const char* arg8, const char* arg9)
    : data_(std::make_unique<ProcessRunnerData>())
{
    // The path is stored apart from the arguments, so toString() shows it only if the caller also
    // passes it as an argument.
    data_->programPath = path;
    addArguments(arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9);
}

ProcessRunner::ProcessRunner(const char* path, const char** argv)
    : data_(std::make_unique<ProcessRunnerData>())
{
    data_->programPath = path;
    appendUntilNull(data_->arguments, argv);
}

// A copy is the same description, identity included, with its own record.
ProcessRunner::ProcessRunner(const ProcessRunner& other)
    : data_(std::make_unique<ProcessRunnerData>(*other.data_))
{}

ProcessRunner& ProcessRunner::operator=(const ProcessRunner& other)
{
    // The record is assigned in place, so data_ keeps pointing to the same object.
    if (this != &other)
        *data_ = *other.data_;
    return *this;
}

// Defaulted here, where ProcessRunnerData is a complete type, because destroying it through data_
// needs that.
ProcessRunner::~ProcessRunner() = default;

void ProcessRunner::addArguments(const char* arg1, const char* arg2, const char* arg3,
                                 const char* arg4, const char* arg5, const char* arg6,
                                 const char* arg7, const char* arg8, const char* arg9)
{
    // The closing nullptr stops the walk when all nine are set. A null earlier ends it sooner:
    // "a", nullptr, "b" adds only "a".
    const char* const list[] = {arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9, nullptr};
    appendUntilNull(data_->arguments, list);
}

void ProcessRunner::addEnv(const std::string& name, const std::string& value)
{
    // Setting a name again replaces its earlier value. Names are not checked here;
    // ChildEnvironment skips an empty one or one containing '='.
    data_->environment[name] = value;
}

void ProcessRunner::setRuntimeIdentity(const std::string& user, bool flag)
{
    data_->runtimeIdentity = user;
    data_->runtimeIdentityFlag = flag;
}

// Joins with single spaces and no quoting, so {"a b", "c"} and {"a", "b", "c"} both give "a b c".
// An empty list gives an empty string.
std::string commandLineOf(const std::vector<std::string>& arguments)
{
    std::string text;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i != 0)
            text += ' ';
        text += arguments[i];
    }
    return text;
}

std::string ProcessRunner::toString()
{
    return commandLineOf(data_->arguments);
}

std::string ProcessRunner::getCapturedOutput()
{
    // Returned by value, so the caller's text stays unchanged if the record is later overwritten.
    return data_->capturedOutput;
}

std::string ProcessRunner::getCapturedOutputErr()
{
    return data_->capturedOutputErr;
}

}  // namespace ORVAUtils
