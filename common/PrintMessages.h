#pragma once

// The agent's diagnostic lines: failures on standard error, plain messages on standard output.
// Each line is flushed at once so that it appears in order with the other stream.
#include "platform/core/Status.h"

// "<message> - <text of the status>(<status in hex>,<low 24 bits>)" when status is not 0.
void PrintIOErrMsg(kern_return_t status, const char* message);
// "error:<status>, <message>" when status is not 0.
void PrintErrMsg(kern_return_t status, const char* message);
// The message on a line of its own, when there is one.
void PrintMsg(const char* message);
