#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sc::qt {

// Opens a web address or a local page (a file:// address) in the user's own program for it.
class UrlOpener {
public:
    // Told, on the main thread, of an address no program took (none is set up for it).
    using FailureHandler = std::function<void(const std::string& url)>;

    virtual ~UrlOpener() = default;
    // False when the address could not be handed on at once; a hand-over that fails later is
    // told to the failure handler.
    virtual bool openUrl(const std::string& url) = 0;
    void setFailureHandler(FailureHandler handler) { fFailureHandler = std::move(handler); }

protected:
    void reportFailure(const std::string& url) const
    {
        if (fFailureHandler) fFailureHandler(url);
    }

private:
    FailureHandler fFailureHandler;
};

// The desktop's handler, through xdg-open, run in the background so a slow browser never holds
// the caller up; xdg-open ending with an error (no browser, no handler) is a failure.
class XdgOpenUrlOpener final : public UrlOpener {
public:
    bool openUrl(const std::string& url) override;
};

// Keeps every address it was asked to open (tests); `fail` makes every hand-over fail.
class RecordingUrlOpener final : public UrlOpener {
public:
    bool openUrl(const std::string& url) override
    {
        opened.push_back(url);
        if (fail) reportFailure(url);
        return true;
    }
    std::vector<std::string> opened;
    bool fail = false;
};

// The process's opener: xdg-open unless set. The caller keeps a set opener alive; null restores
// xdg-open.
UrlOpener& urlOpener();
void setUrlOpener(UrlOpener* opener);

} // namespace sc::qt
