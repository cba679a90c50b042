// Where the monitor exports its flows, kept in the settings file under [FLOW EXPORT]: exporthost and
// exportport (no host: no export), activetimeout in seconds (0: records only when a flow ends),
// observationdomain, and exportrate, messages a second after a burst (0: no limit). The command line's
// --export takes the place of the host and port. The keys are read strictly (monitor/config/checked_keys.h):
// a collector the file names badly is not exported to, and another bad value keeps its default; in both
// cases the file keeps the text until the setting is changed.
#pragma once

#include "monitor/config/checked_keys.h"
#include "monitor/config/ini_file.h"
#include "monitor/export/ipfix_exporter.h"

#include <cstdint>
#include <string>
#include <vector>

struct FlowExportSettings {
    static constexpr char kSection[] = "FLOW EXPORT";
    static constexpr DWORD kDefaultActiveSeconds = 60;
    static constexpr DWORD kMaxActiveSeconds = 4294967; // its milliseconds fit in 32 bits

    std::string host;
    std::uint16_t port = IpfixExporter::kDefaultPort;
    DWORD activeSeconds = kDefaultActiveSeconds;
    DWORD observationDomain = 0;
    DWORD messagesPerSecond = static_cast<DWORD>(IpfixExporter::kDefaultMessagesPerSecond);

    // The file's exporthost or exportport that made its collector no collector ("FILE: exportport=70000 in
    // [FLOW EXPORT] is not ..."); empty when there is none. The host is left empty then: no export.
    std::string collectorProblem;
    // The file's other values that could not be taken, one line each, with the default used.
    std::vector<std::string> problems;

    bool Enabled() const { return !host.empty(); }
    // HOST:PORT with an IPv6 address in brackets; empty when there is no host.
    std::string Target() const;
    // Takes HOST:PORT, or an empty text for no export, in place of the file's collector; false with a
    // message, and nothing changed, when the text is not one.
    bool SetTarget(const std::string& text, std::string* error);
    IpfixExporter::Options ExporterOptions() const;

    static FlowExportSettings Load(CIniFile& ini);
    // Writes every key but those whose bad text is still the file's word.
    void Save(CIniFile& ini) const;

private:
    std::vector<std::string> m_keepInFile; // keys of bad values not changed since
};
