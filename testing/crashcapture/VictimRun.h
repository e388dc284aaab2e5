#pragma once

// Test support: runs a victim program with a container directory of its own and collects its
// standard output and how it ended.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace cecrash::testing {

struct VictimRun {
    int status = 0;
    std::string output;
};

inline VictimRun runProgram(const std::string& program, const std::string& container,
                            const std::vector<std::string>& args) {
    std::vector<std::string> arguments = {program};
    arguments.insert(arguments.end(), args.begin(), args.end());
    pf::SpawnOptions options;
    options.environment = {"KX_CONTAINER_DIR=" + container, "PATH=/usr/bin:/bin"};
    const pf::ProcessRun ran = pf::runProcess(arguments, options, pf::Capture::Output);
    EXPECT_GT(ran.pid, 0) << program;
    return VictimRun{ran.waitStatus, ran.output};
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace cecrash::testing
