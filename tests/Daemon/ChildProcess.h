#pragma once

#include <string>
#include <utility>
#include <vector>

// A program of the project run by a test: its standard output and error are collected from one
// pipe; every wait is bounded. Stopped with SIGTERM when the object goes.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const noexcept { return pid_; }
    // Reads its output until `text` appears at or after offset `from` (true) or `timeoutMs`
    // passes or it ends.
    bool waitForOutput(const std::string& text, int timeoutMs = 10000, std::size_t from = 0);
    const std::string& output() const noexcept { return output_; }
    // SIGTERM, then its exit status (-1 when it did not exit in time or was killed by a signal);
    // what it wrote until then joins output().
    int stop();

private:
    int pid_ = -1;
    int pidFd_ = -1;
    int outFd_ = -1;
    int status_ = -1;
    std::string output_;
};
