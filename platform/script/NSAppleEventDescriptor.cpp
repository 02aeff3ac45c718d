#include "platform/script/NSAppleEventDescriptor.h"

namespace sc::script {

bool NSAppleEventDescriptor::booleanValue() const noexcept
{
    const bool* value = std::get_if<bool>(&value_);
    return value && *value;
}

std::int64_t NSAppleEventDescriptor::int64Value() const noexcept
{
    const std::int64_t* value = std::get_if<std::int64_t>(&value_);
    return value ? *value : 0;
}

double NSAppleEventDescriptor::doubleValue() const noexcept
{
    if (const double* value = std::get_if<double>(&value_)) return *value;
    return static_cast<double>(int64Value());
}

std::string NSAppleEventDescriptor::stringValue() const
{
    const std::string* value = std::get_if<std::string>(&value_);
    return value ? *value : std::string();
}

} // namespace sc::script
