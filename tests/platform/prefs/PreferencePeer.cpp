// A second process on one preference domain, driven line by line on standard input; it answers
// every command with one line, so the test decides the order of the two processes' steps.
//
//   prefs_peer DOMAIN [USER]     USER: a login name; the current user when absent
//   set KEY TEXT | remove KEY | get KEY | sync | burst PREFIX COUNT
#include "platform/prefs/PreferenceFunctions.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using sc::core::Ref;
using sc::core::String;

Ref<String> text(const std::string& value)
{
    return sc::core::make<String>(value);
}

std::string describe(CFPropertyListRef value)
{
    if (!value) return "-";
    if (auto* s = sc::core::dynamicCast<String>(value)) return s->value();
    if (auto* n = sc::core::dynamicCast<sc::core::Number>(value)) return std::to_string(n->int64Value());
    return "?";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: prefs_peer DOMAIN [USER]\n");
        return 2;
    }
    auto domain = text(argv[1]);
    auto user = argc > 2 ? text(argv[2]) : Ref<String>::retain(const_cast<String*>(kCFPreferencesCurrentUser));
    const CFStringRef host = kCFPreferencesAnyHost;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, key, value;
        words >> command >> key >> value;
        std::string reply = "ok";
        if (command == "set") {
            CFPreferencesSetValue(text(key).get(), text(value).get(), domain.get(), user.get(), host);
        } else if (command == "remove") {
            CFPreferencesSetValue(text(key).get(), nullptr, domain.get(), user.get(), host);
        } else if (command == "get") {
            CFPropertyListRef found = CFPreferencesCopyValue(text(key).get(), domain.get(), user.get(), host);
            reply = describe(found);
            CFRelease(found);
        } else if (command == "sync") {
            reply = CFPreferencesSynchronize(domain.get(), user.get(), host) ? "true" : "false";
        } else if (command == "burst") {
            const int count = std::stoi(value);
            for (int i = 0; i < count; ++i) {
                auto number = sc::core::Number::int32(i);
                CFPreferencesSetValue(text(key + "-" + std::to_string(i)).get(), number.get(), domain.get(), user.get(), host);
                if (!CFPreferencesSynchronize(domain.get(), user.get(), host)) reply = "failed";
            }
        } else {
            reply = "unknown command";
        }
        std::cout << reply << std::endl;
    }
    return 0;
}
