/*
 * Keeps a process-wide map from class name to meta-class, guarded by a mutex. Each meta-class adds
 * itself when it is constructed, and getMetaClassWithName looks it up. isKindOf walks the
 * super-class chain up to a null super class.
 */
#include "OSMetaClass.h"

#include <map>
#include <mutex>
#include <string>

namespace {

struct MetaClassRegistry {
    std::mutex mutex;
    std::map<std::string, const OSMetaClass*, std::less<>> byName;
};

// Function-local so that meta-classes defined in any translation unit can register during
// static initialisation.
MetaClassRegistry& registry()
{
    static MetaClassRegistry instance;
    return instance;
}

} // namespace

OSMetaClass::OSMetaClass(const char* className, const OSMetaClass* superClass, Allocator allocator)
    : className_(className), superClass_(superClass), allocator_(allocator)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // emplace keeps the first meta-class registered under a name; a later one with the same name
    // is not recorded.
    r.byName.emplace(className, this);
}

bool OSMetaClass::isKindOf(std::string_view className) const noexcept
{
    for (const OSMetaClass* m = this; m; m = m->superClass_) {
        if (className == m->className_) return true;
    }
    return false;
}

const OSMetaClass* OSMetaClass::getMetaClassWithName(std::string_view className)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.byName.find(className);
    return it == r.byName.end() ? nullptr : it->second;
}
