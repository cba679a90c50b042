// The seven connection status texts as the last refresh left them, for readers outside the dialog's
// thread (the display's status query, tests).
#pragma once

#include <string>

struct StatusTexts {
    std::string entryName, bytesReceived, bytesSent, lineSpeed, connectDuration, connectionState,
        connectionType;
};

void PublishStatusTexts(const StatusTexts& texts);
StatusTexts PublishedStatusTexts();
// {"EntryName":"…",…,"ConnectionType":"…"}; bytes outside ASCII are written as Latin-1 code points.
std::string StatusTextsJson(const StatusTexts& texts);
