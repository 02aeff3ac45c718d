/*
 * Supplies the definitions that pair with the header's OSDeclareDefaultStructors, naming
 * IOUSBHIDDriver as the superclass.
 */
#include "CountingDriver.h"

OSDefineMetaClassAndStructors(CountingDriver, IOUSBHIDDriver)
