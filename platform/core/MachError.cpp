/*
 * Turns a status code into a fixed text, either from a table of known codes or from a generic
 * fallback.
 */
#include "MachError.h"

const char* mach_error_string(kern_return_t status)
{
    switch (status) {
    case KERN_SUCCESS: return "(os/kern) successful";
    case kIOReturnError: return "(iokit/common) general error";
    case kIOReturnNoMemory: return "(iokit/common) memory allocation error";
    case kIOReturnNoDevice: return "(iokit/common) no such device";
    case kIOReturnNotPrivileged: return "(iokit/common) privilege violation";
    case kIOReturnBadArgument: return "(iokit/common) invalid argument";
    case kIOReturnExclusiveAccess: return "(iokit/common) exclusive access and device already open";
    case kIOReturnUnsupported: return "(iokit/common) unsupported function";
    case kIOReturnNotOpen: return "(iokit/common) device not open";
    case kIOReturnTimeout: return "(iokit/common) I/O timeout";
    case kIOReturnNotAttached: return "(iokit/common) device not attached";
    case kIOReturnNotResponding: return "(iokit/common) device not responding";
    default: break;
    }
    // The mask drops the low 14 bits, so every code from 0xE0000000 to 0xE0003FFF that is not in
    // the table gets this text. 0xE0004000 is outside that block and falls through to the last
    // line.
    if ((static_cast<std::uint32_t>(status) & 0xFFFFC000u) == 0xE0000000u) return "(iokit/common) unknown error";
    return "unknown error code";
}
