// SPDX-License-Identifier: MIT
// What the child is executed with: its argument vector and its environment.
#include "process_run_fixture.h"

#include <cstdlib>

namespace {

using namespace runtest;

using ProcessEnvironment = RunTest;

TEST_F(ProcessEnvironment, EnvironmentAdditionsOverrideWithoutTouchingTheCaller)
{
    setenv("ORVA_TEST_INHERITED", "parent", 1);
    setenv("ORVA_TEST_KEPT", "kept", 1);
    setenv("ORVA_TEST_NEWX", "longer name", 1);  // an addition's name is no prefix match
    reportPath = dir / "report";
    ProcessRunner runner(CHILD_PROBE, "child_probe", reportPath.c_str(), "ORVA_TEST_INHERITED",
                         "ORVA_TEST_KEPT", "ORVA_TEST_NEW", "ORVA_TEST_NEWX", "ORVA_TEST_BAD");
    runner.addEnv("ORVA_TEST_INHERITED", "first");
    runner.addEnv("ORVA_TEST_INHERITED", "child value");  // the last value wins
    runner.addEnv("ORVA_TEST_NEW", "x y\n\x80'\"");
    runner.addEnv("ORVA_TEST_BAD=1", "refused");  // setenv refuses '=' in a name
    runner.addEnv("", "refused");

    std::string report = probe(runner, 0, false, false, -1);
    EXPECT_THAT(report, HasSubstr("env ORVA_TEST_INHERITED=child value\n"));
    EXPECT_THAT(report, HasSubstr("env ORVA_TEST_KEPT=kept\n"));
    EXPECT_THAT(report, HasSubstr("env ORVA_TEST_NEW=x y\n\x80'\"\n"));
    EXPECT_THAT(report, HasSubstr("env ORVA_TEST_NEWX=longer name\n"));
    EXPECT_THAT(report, HasSubstr("env ORVA_TEST_BAD unset\n"));
    EXPECT_STREQ(getenv("ORVA_TEST_INHERITED"), "parent");
    EXPECT_EQ(getenv("ORVA_TEST_NEW"), nullptr);

    // A copy carries the additions and stays apart from its source.
    ProcessRunner copy(runner);
    copy.addEnv("ORVA_TEST_KEPT", "copy");
    EXPECT_THAT(probe(copy, 0, false, false, -1), HasSubstr("env ORVA_TEST_KEPT=copy\n"));
    EXPECT_THAT(probe(runner, 0, false, false, -1), HasSubstr("env ORVA_TEST_KEPT=kept\n"));
    unsetenv("ORVA_TEST_INHERITED");
    unsetenv("ORVA_TEST_KEPT");
    unsetenv("ORVA_TEST_NEWX");
}

TEST_F(ProcessEnvironment, EmptyArgumentListRuns)
{
    const char* none[] = {nullptr};
    ProcessRunner runner("/bin/true", none);
    EXPECT_EQ(runner.run(true, false), 0);
}

// What the credentials call puts into the environment reaches the program, over the additions.
TEST_F(ProcessEnvironment, CredentialsVariablesReachTheProgram)
{
    hooks::credentials = hooks::Credentials::Succeed;
    ProcessRunner runner = probeRunner("ORVA_TEST_FROM_CREDENTIALS");
    runner.addEnv("ORVA_TEST_FROM_CREDENTIALS", "addition");
    runner.setRuntimeIdentity("someone", false);
    EXPECT_THAT(probe(runner, 0, false, false, -1),
                HasSubstr("env ORVA_TEST_FROM_CREDENTIALS=set by credentials\n"));
}

}  // namespace
