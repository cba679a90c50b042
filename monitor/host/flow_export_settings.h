// Where the monitor exports its flows, kept in the settings file under [FLOW EXPORT]: exporthost and
// exportport (no host: no export), activetimeout in seconds (0: records only when a flow ends),
// observationdomain, and exportrate, messages a second after a burst (0: no limit). The command line's
// --export takes the place of the host and port.
#pragma once

#include "monitor/config/ini_file.h"
#include "monitor/export/ipfix_exporter.h"

#include <cstdint>
#include <string>

struct FlowExportSettings {
    static constexpr char kSection[] = "FLOW EXPORT";
    static constexpr DWORD kDefaultActiveSeconds = 60;

    std::string host;
    std::uint16_t port = IpfixExporter::kDefaultPort;
    DWORD activeSeconds = kDefaultActiveSeconds;
    DWORD observationDomain = 0;
    DWORD messagesPerSecond = static_cast<DWORD>(IpfixExporter::kDefaultMessagesPerSecond);

    bool Enabled() const { return !host.empty(); }
    // HOST:PORT with an IPv6 address in brackets; empty when there is no host.
    std::string Target() const;
    // Takes HOST:PORT, or an empty text for no export; false with a message, and nothing changed, when the
    // text is not one.
    bool SetTarget(const std::string& text, std::string* error);
    IpfixExporter::Options ExporterOptions() const;

    static FlowExportSettings Load(CIniFile& ini);
    void Save(CIniFile& ini) const;
};
