/*
 * Keeps one copy of the connection texts behind a mutex, so that one thread can publish and others
 * can read, and turns a set of texts into a JSON object. Publishing and reading both copy the
 * whole struct under the lock, so a reader cannot get texts of two refreshes mixed. The JSON is
 * built from the caller's argument and needs no lock.
 */
#include "app/status_texts.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_lock;
StatusTexts g_texts;

void AppendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // An escape is six characters and the terminator, seven bytes in all.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

} // namespace

void PublishStatusTexts(const StatusTexts& texts) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_texts = texts;
}

StatusTexts PublishedStatusTexts() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_texts;
}

std::string StatusTextsJson(const StatusTexts& texts) {
    const std::pair<const char*, const std::string*> fields[] = {{"EntryName", &texts.entryName},
                                                                 {"BytesReceived", &texts.bytesReceived},
                                                                 {"BytesSent", &texts.bytesSent},
                                                                 {"LineSpeed", &texts.lineSpeed},
                                                                 {"ConnectDuration", &texts.connectDuration},
                                                                 {"ConnectionState", &texts.connectionState},
                                                                 {"ConnectionType", &texts.connectionType}};
    std::string out = "{";
    for (const auto& [name, value] : fields) {
        // A size of 1 means only the brace is there, so the first field gets no comma.
        if (out.size() > 1)
            out += ',';
        AppendJsonString(out, name);
        out += ':';
        AppendJsonString(out, *value);
    }
    return out + "}";
}
