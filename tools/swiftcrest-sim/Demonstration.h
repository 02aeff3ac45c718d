#pragma once

namespace sc::tools {

// The scenario swiftcrest-sim plays without one: a button press becoming a command's keys, and
// a resolution change reaching the mouse.
extern const char* const kDemonstration;

} // namespace sc::tools
