/*
 * Maps the CoreFoundation-style C calls onto the process's DistributedNotificationCenter. The
 * center reference is a pointer to that center, and CFString arguments become optional strings.
 * Observer callbacks are wrapped in closures that hand the notification's parts back as CF
 * pointers.
 */
#include "platform/prefs/NotificationCenterCF.h"

#include <cstdio>

namespace {

// A non-null object is always treated as a CFStringRef; null becomes nullopt, meaning any in
// filters and none in posts.
std::optional<std::string> textOf(const void* string)
{
    if (!string) return std::nullopt;
    return static_cast<CFStringRef>(string)->value();
}

} // namespace

CFNotificationCenterRef CFNotificationCenterGetDistributedCenter()
{
    return &sc::prefs::DistributedNotificationCenter::defaultCenter();
}

void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFNotificationName name, const void* object,
                                          CFDictionaryRef userInfo, Boolean deliverImmediately)
{
    if (!center || !name) {
        std::fprintf(stderr, "CFNotificationCenterPostNotification: a center and a name are needed\n");
        return;
    }
    const auto objectText = textOf(object);
    center->postNotification(name->value(), objectText ? std::optional<std::string_view>(*objectText) : std::nullopt,
                             userInfo, deliverImmediately != 0);
}

void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callBack, CFStringRef name, const void* object,
                                     CFNotificationSuspensionBehavior)
{
    if (!center || !callBack) {
        std::fprintf(stderr, "CFNotificationCenterAddObserver: a center and a callback are needed\n");
        return;
    }
    // The observer is const_cast because the callback type takes void*; name, object and user info
    // are borrowed pointers valid only during the call.
    auto callback = [center, observer, callBack](const sc::prefs::Notification& n) {
        callBack(center, const_cast<void*>(observer), n.name.get(), n.object.get(), n.userInfo.get());
    };
    // The observer pointer doubles as the removal token; the result is discarded, so a failure to
    // start receiving is not reported here.
    center->addObserver(observer, std::move(callback), textOf(name), textOf(object));
}

void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer, CFNotificationName name,
                                        const void* object)
{
    // A null center does nothing.
    if (center) center->removeObserver(observer, textOf(name), textOf(object));
}

void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer)
{
    if (center) center->removeObserver(observer);
}
