#include "StdioCapture.h"

namespace sc::tools {

StdioCapture::StdioCapture(LineHandler handler) : fHandler(std::move(handler))
{
    fOut.owner = fErr.owner = this;
    fErr.isError = true;
    std::fflush(stdout);
    std::fflush(stderr);
    fOriginalOut = stdout;
    fOriginalErr = stderr;
    // glibc lets stdout and stderr be assigned; printf and fprintf(stderr) then write here.
    stdout = open(fOut);
    stderr = open(fErr);
}

StdioCapture::~StdioCapture()
{
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    stdout = fOriginalOut;
    stderr = fOriginalErr;
    if (out != fOriginalOut) std::fclose(out);
    if (err != fOriginalErr) std::fclose(err);
}

std::FILE* StdioCapture::open(Stream& stream)
{
    cookie_io_functions_t functions{};
    functions.write = &StdioCapture::write;
    std::FILE* file = ::fopencookie(&stream, "w", functions);
    // Unbuffered: each line reaches the handler when printed, in order with the other stream.
    if (file) std::setvbuf(file, nullptr, _IONBF, 0);
    return file ? file : (stream.isError ? fOriginalErr : fOriginalOut);
}

ssize_t StdioCapture::write(void* cookie, const char* bytes, std::size_t size)
{
    auto& stream = *static_cast<Stream*>(cookie);
    stream.pending.append(bytes, size);
    std::size_t start = 0;
    for (std::size_t end; (end = stream.pending.find('\n', start)) != std::string::npos; start = end + 1) {
        stream.owner->fHandler(stream.isError, std::string_view(stream.pending).substr(start, end - start));
    }
    stream.pending.erase(0, start);
    return static_cast<ssize_t>(size);
}

} // namespace sc::tools
