/*
 * Loads the flow export settings, checks them and writes them back. Load notes in m_keepInFile
 * each key whose text it refused, Save skips those keys so that the user's text survives, and
 * SetTarget takes the host and port off the list because it replaces them. A refused collector
 * leaves the host empty, and an empty host is what turns export off.
 */
#include "monitor/host/flow_export_settings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <iterator>

namespace {

// The numbers of the section, each with its range and default.
struct NumberKey {
    CheckedKey key;
    // The member each key fills; through it Load and Save run over one table, so a new number
    // needs just a row here.
    DWORD FlowExportSettings::*field;
};
constexpr NumberKey kNumberKeys[] = {
    {{FlowExportSettings::kSection, "activetimeout", 0, FlowExportSettings::kMaxActiveSeconds,
      FlowExportSettings::kDefaultActiveSeconds},
     &FlowExportSettings::activeSeconds},
    {{FlowExportSettings::kSection, "observationdomain", 0, 0xFFFFFFFFu, 0},
     &FlowExportSettings::observationDomain},
    {{FlowExportSettings::kSection, "exportrate", 0, 0xFFFFFFFFu,
      static_cast<DWORD>(IpfixExporter::kDefaultMessagesPerSecond)},
     &FlowExportSettings::messagesPerSecond},
};
constexpr CheckedKey kPortKey{FlowExportSettings::kSection, "exportport", 1, 65535,
                              IpfixExporter::kDefaultPort};

// A host name, an IPv4 address or an IPv6 address (a link-local one with its %scope), without brackets or
// a port: what the file's exporthost may hold.
bool IsHost(const std::string& host) {
    if (host.find(':') != std::string::npos) {
        // inet_pton takes no scope, so the part from % on is cut off and checked by itself:
        // fe80::1%eth0 passes as fe80::1 and eth0, while fe80::1% is refused for its empty scope.
        // A host with a port, such as name:4739, also lands in this branch and fails as an
        // address.
        std::string address = host.substr(0, host.find('%'));
        in6_addr parsed;
        bool scoped = address.size() != host.size();
        return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1 &&
               (!scoped || (host.size() > address.size() + 1 &&
                            std::all_of(host.begin() + static_cast<long>(address.size()) + 1, host.end(),
                                        [](unsigned char c) { return c > ' ' && c < 0x7F; })));
    }
    return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == '_';
    });
}

} // namespace

std::string FlowExportSettings::Target() const {
    if (host.empty())
        return std::string();
    std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return name + ":" + std::to_string(port);
}

bool FlowExportSettings::SetTarget(const std::string& text, std::string* error) {
    std::string h;
    // Starts as the current port, so an empty text clears the host and keeps the port.
    std::uint16_t p = port;
    // Parsed into locals, as ParseHostPort may write the host before it finds the port bad.
    if (!text.empty() && !ParseHostPort(text, &h, &p, error))
        return false;
    host = h;
    port = p;
    collectorProblem.clear();
    // Both keys now have a value of their own, so the next Save must write them over the bad text.
    std::erase_if(m_keepInFile,
                  [](const std::string& key) { return key == "exporthost" || key == "exportport"; });
    return true;
}

IpfixExporter::Options FlowExportSettings::ExporterOptions() const {
    // The path MTU is not a setting and stays at the exporter's default.
    IpfixExporter::Options o;
    o.host = host;
    o.port = port;
    o.observationDomain = observationDomain;
    o.messagesPerSecond = messagesPerSecond;
    return o;
}

FlowExportSettings FlowExportSettings::Load(CIniFile& ini) {
    FlowExportSettings s;
    for (const NumberKey& number : kNumberKeys) {
        std::string problem;
        CheckedValue read = ReadCheckedKey(ini, number.key, &problem);
        // Stored even when the text was bad, since the value is then the default.
        s.*number.field = read.value;
        if (read.bad) {
            s.problems.push_back(problem + "; the default " + std::to_string(read.value) + " is used");
            s.m_keepInFile.emplace_back(number.key.key);
        }
    }

    char text[CIniFile::kPathSize] = "";
    ini.ReadString(kSection, "exporthost", "", text, sizeof text);
    std::string host = text;
    std::string portProblem;
    CheckedValue port = ReadCheckedKey(ini, kPortKey, &portProblem);
    // The cast loses nothing: kPortKey limits the value to 1 to 65535, and its default is within
    // that.
    s.port = static_cast<std::uint16_t>(port.value);
    if (port.bad)
        s.m_keepInFile.emplace_back(kPortKey.key);
    if (host.empty()) {
        // No collector: a bad port is only a bad value.
        if (port.bad)
            s.problems.push_back(portProblem + "; the default " + std::to_string(port.value) + " is used");
        return s;
    }
    // The host is judged first, so when both are bad collectorProblem describes the host alone,
    // though both keys are kept.
    if (!IsHost(host)) {
        s.collectorProblem = DescribeBadKey(ini, kSection, "exporthost", host,
                                            "a host name or an address (the port goes in exportport)");
        s.m_keepInFile.emplace_back("exporthost");
    } else if (port.bad) {
        // A good host with exportport=70000 is not exported to at all, rather than at the default
        // port, where something else may listen.
        s.collectorProblem = portProblem;
        s.m_keepInFile.emplace_back("exporthost"); // written back as it is, but the port goes with it
    } else {
        s.host = host;
    }
    return s;
}

void FlowExportSettings::Save(CIniFile& ini) const {
    // The comparison is by text, as the list holds std::string, so the names used here must be
    // spelled as in Load.
    auto keep = [this](const char* key) {
        return std::find(m_keepInFile.begin(), m_keepInFile.end(), key) != m_keepInFile.end();
    };
    // After a refused collector the host is empty, and writing it would erase the name in the
    // file.
    if (!keep("exporthost"))
        ini.WriteString(kSection, "exporthost", host.c_str());
    if (!keep("exportport"))
        ini.WriteUInt(kSection, "exportport", port);
    for (const NumberKey& number : kNumberKeys)
        if (!keep(number.key.key))
            ini.WriteUInt(kSection, number.key.key, this->*number.field);
}
