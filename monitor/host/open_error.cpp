/*
 * Maps the last-error code of a failed open to a fixed sentence for the person, or to null when
 * the code has no text here, so a caller must test the result before printing it or building a
 * string from it.
 */
#include "monitor/host/open_error.h"

#include "platform/net/packet32.h"

const char* DescribeOpenError(DWORD code) {
    switch (code) {
    case ERROR_BAD_UNIT:
        return "there is no such network interface (--list-adapters shows them)";
    // This code comes from live interfaces and capture files alike and does not tell which, so the
    // text covers both.
    case ERROR_ACCESS_DENIED:
        return "no right to capture there: run as root or grant the program cap_net_raw (see the README), "
               "or the file cannot be read";
    // A missing file and a missing directory on the way to it read the same to the person.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "the capture file does not exist";
    case ERROR_BAD_FORMAT:
        return "the file is not a pcap or pcapng capture";
    case ERROR_NOT_SUPPORTED:
        return "the link layer of this adapter or capture is not supported";
    case ERROR_NOT_READY:
        return "the interface is down";
    case ERROR_GEN_FAILURE:
        return "the capture library cannot capture there: it is no network interface (--list-adapters shows "
               "those it can)";
    case ERROR_INVALID_PARAMETER:
        return "no name given: an interface, or file: followed by the path of a capture file";
    case ERROR_MOD_NOT_FOUND:
        return "the packet driver is missing";
    case ERROR_PROC_NOT_FOUND:
        return "the packet driver lacks an operation the capture needs";
    default:
        return nullptr;
    }
}
