#pragma once

#include <string>
#include <vector>

namespace sc::qt {

// Opens a web address or a local page (a file:// address) in the user's own program for it.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the address could not be handed on.
    virtual bool openUrl(const std::string& url) = 0;
};

// The desktop's handler, through xdg-open, started detached so a slow browser never holds the
// caller up.
class XdgOpenUrlOpener final : public UrlOpener {
public:
    bool openUrl(const std::string& url) override;
};

// Keeps every address it was asked to open (tests).
class RecordingUrlOpener final : public UrlOpener {
public:
    bool openUrl(const std::string& url) override
    {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

// The process's opener: xdg-open unless set. The caller keeps a set opener alive; null restores
// xdg-open.
UrlOpener& urlOpener();
void setUrlOpener(UrlOpener* opener);

} // namespace sc::qt
