#pragma once

#include "platform/core/KernelValues.h"

#include <functional>
#include <string_view>

// Run-time type registration of registry classes: each class has one meta-class, registered
// under its name with its super class, so entries can be matched by class name (superclasses
// included) and created by name.
class OSMetaClass {
public:
    using Allocator = OSObject* (*)();

    OSMetaClass(const char* className, const OSMetaClass* superClass, Allocator allocator);
    OSMetaClass(const OSMetaClass&) = delete;
    OSMetaClass& operator=(const OSMetaClass&) = delete;

    const char* getClassName() const noexcept { return className_; }
    const OSMetaClass* getSuperClass() const noexcept { return superClass_; }
    // True for this class's own name and every super class's.
    bool isKindOf(std::string_view className) const noexcept;
    // A new instance with one reference, or null for a class that cannot be created.
    OSObject* alloc() const { return allocator_ ? allocator_() : nullptr; }

    static const OSMetaClass* getMetaClassWithName(std::string_view className);

private:
    const char* className_;
    const OSMetaClass* superClass_;
    Allocator allocator_;
};

// In the class body: the meta-class, its accessor and the default constructor and destructor.
#define OSDeclareDefaultStructors(className)                                                       \
public:                                                                                            \
    static const OSMetaClass gMetaClass;                                                           \
    const OSMetaClass* getMetaClass() const override;                                              \
    className();                                                                                   \
                                                                                                   \
protected:                                                                                         \
    ~className() override;                                                                         \
                                                                                                   \
private:

// In one source file: defines what OSDeclareDefaultStructors declared.
#define OSDefineMetaClassAndStructors(className, superClassName)                                   \
    const OSMetaClass className::gMetaClass(#className, &superClassName::gMetaClass,               \
                                            []() -> OSObject* { return new className; });          \
    const OSMetaClass* className::getMetaClass() const { return &gMetaClass; }                     \
    className::className() = default;                                                              \
    className::~className() = default;
