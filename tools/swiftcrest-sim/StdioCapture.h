#pragma once

// Takes over the process's stdout and stderr streams, so that every line the in-process agent
// and platform print becomes a callback in the order it was printed. The original streams stay
// available for the simulator's own output and are given back on destruction.
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace sc::tools {

class StdioCapture {
public:
    using LineHandler = std::function<void(bool isError, std::string_view line)>;

    explicit StdioCapture(LineHandler handler);
    ~StdioCapture();
    StdioCapture(const StdioCapture&) = delete;
    StdioCapture& operator=(const StdioCapture&) = delete;

    std::FILE* originalOut() const { return fOriginalOut; }
    std::FILE* originalErr() const { return fOriginalErr; }

private:
    struct Stream {
        StdioCapture* owner = nullptr;
        bool isError = false;
        std::string pending; // the line not yet ended
    };
    static ssize_t write(void* cookie, const char* bytes, std::size_t size);
    std::FILE* open(Stream& stream);

    LineHandler fHandler;
    Stream fOut;
    Stream fErr;
    std::FILE* fOriginalOut = nullptr;
    std::FILE* fOriginalErr = nullptr;
};

} // namespace sc::tools
