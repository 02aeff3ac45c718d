// swiftcrest-vm-gadget: the mouse gadget by hand, inside the test VM. Commands come one a line on
// standard input (a pipe will do); each is answered with "ok" or "error: ...".
//   plug | unplug          bind to or unbind from the bus's device controller
//   report B0 B1 ... B7    send one report (hex bytes) on the interrupt endpoint
//   halt                   stall the interrupt endpoint (the host's read of it fails)
//   requests               print every control request received so far, one a line
//   quit                   unplug and remove the gadget (as does the end of input)

#include "UsbGadget.h"
#include "common/SwiftcrestIdentifiers.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::uint16_t parseNumber(const char* text) { return static_cast<std::uint16_t>(std::strtoul(text, nullptr, 0)); }

void usage()
{
    std::fprintf(stderr, "usage: swiftcrest-vm-gadget [--vendor ID] [--product ID] [--firmware VERSION]\n"
                         "  commands on standard input: plug, unplug, report B0 .. B7 (hex), halt, requests, quit\n");
}

} // namespace

int main(int argc, char** argv)
{
    UsbGadget::Identity identity;
    identity.vendor = static_cast<std::uint16_t>(kSwiftcrestVendorID);
    identity.product = static_cast<std::uint16_t>(kSwiftcrestProductID);
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--vendor") == 0 && hasValue) {
            identity.vendor = parseNumber(argv[++i]);
        } else if (std::strcmp(argv[i], "--product") == 0 && hasValue) {
            identity.product = parseNumber(argv[++i]);
        } else if (std::strcmp(argv[i], "--firmware") == 0 && hasValue) {
            identity.firmwareVersion = parseNumber(argv[++i]);
        } else {
            usage();
            return 2;
        }
    }
    std::string error;
    auto gadget = UsbGadget::create(identity, error);
    if (!gadget) {
        std::fprintf(stderr, "swiftcrest-vm-gadget: %s\n", error.c_str());
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        bool ok = true;
        if (command == "plug") {
            ok = gadget->plug(error);
        } else if (command == "unplug") {
            ok = gadget->unplug(error);
        } else if (command == "report") {
            UsbGadget::Report report{};
            std::size_t count = 0;
            for (unsigned byte; count < report.size() && words >> std::hex >> byte && byte <= 0xFF; ++count) {
                report[count] = static_cast<std::uint8_t>(byte);
            }
            std::string rest;
            if (count != report.size() || words >> rest) {
                ok = false;
                error = "a report is 8 bytes in hexadecimal";
            } else if (!(ok = gadget->sendReport(report, std::chrono::seconds(10)))) {
                error = "the host did not take the report within 10 s";
            }
        } else if (command == "halt") {
            ok = gadget->haltEndpoint();
            if (!ok) error = "the endpoint is not enabled, or could not be halted";
        } else if (command == "requests") {
            for (const auto& request : gadget->requests()) std::printf("%s\n", request.text().c_str());
        } else if (command == "quit") {
            break;
        } else if (!command.empty()) {
            ok = false;
            error = "unknown command " + command;
        }
        if (ok) {
            std::printf("ok\n");
        } else {
            std::printf("error: %s\n", error.c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
