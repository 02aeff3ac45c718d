/*
 * Builds the typed descriptors a script's result becomes: each factory uses the private
 * constructor with a type code and fills one value field. The other fields keep their defaults
 * (false, 0, 0.0, empty text), which the accessors return for other types.
 */
#include "platform/script/NSAppleEventDescriptor.h"

namespace sc::script {

NSAppleEventDescriptor NSAppleEventDescriptor::descriptorWithBoolean(bool value)
{
    NSAppleEventDescriptor descriptor(typeBoolean);
    descriptor.boolean_ = value;
    return descriptor;
}

NSAppleEventDescriptor NSAppleEventDescriptor::descriptorWithInt64(std::int64_t value)
{
    NSAppleEventDescriptor descriptor(typeSInt64);
    descriptor.integer_ = value;
    return descriptor;
}

NSAppleEventDescriptor NSAppleEventDescriptor::descriptorWithDouble(double value)
{
    NSAppleEventDescriptor descriptor(typeIEEE64BitFloatingPoint);
    descriptor.real_ = value;
    return descriptor;
}

NSAppleEventDescriptor NSAppleEventDescriptor::descriptorWithString(std::string value)
{
    NSAppleEventDescriptor descriptor(typeUTF8Text);
    descriptor.text_ = std::move(value);
    return descriptor;
}

// The kind goes into the text field, so stringValue() gives the kind's name for a typeScriptObject
// descriptor.
NSAppleEventDescriptor NSAppleEventDescriptor::descriptorWithObjectKind(std::string kind)
{
    NSAppleEventDescriptor descriptor(typeScriptObject);
    descriptor.text_ = std::move(kind);
    return descriptor;
}

} // namespace sc::script
