#include "monitor/host/flow_export_settings.h"

std::string FlowExportSettings::Target() const {
    if (host.empty())
        return std::string();
    std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return name + ":" + std::to_string(port);
}

bool FlowExportSettings::SetTarget(const std::string& text, std::string* error) {
    if (text.empty()) {
        host.clear();
        return true;
    }
    std::string h;
    std::uint16_t p = 0;
    if (!ParseHostPort(text, &h, &p, error))
        return false;
    host = h;
    port = p;
    return true;
}

IpfixExporter::Options FlowExportSettings::ExporterOptions() const {
    IpfixExporter::Options o;
    o.host = host;
    o.port = port;
    o.observationDomain = observationDomain;
    o.messagesPerSecond = messagesPerSecond;
    return o;
}

FlowExportSettings FlowExportSettings::Load(CIniFile& ini) {
    FlowExportSettings s;
    char text[CIniFile::kPathSize] = "";
    ini.ReadString(kSection, "exporthost", "", text, sizeof text);
    s.host = text;
    DWORD port = ini.ReadUInt(kSection, "exportport", IpfixExporter::kDefaultPort);
    s.port = port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : IpfixExporter::kDefaultPort;
    s.activeSeconds = ini.ReadUInt(kSection, "activetimeout", kDefaultActiveSeconds);
    if (s.activeSeconds > 4294967) // milliseconds must fit in 32 bits
        s.activeSeconds = 4294967;
    s.observationDomain = ini.ReadUInt(kSection, "observationdomain", 0);
    s.messagesPerSecond = ini.ReadUInt(kSection, "exportrate", s.messagesPerSecond);
    return s;
}

void FlowExportSettings::Save(CIniFile& ini) const {
    ini.WriteString(kSection, "exporthost", host.c_str());
    ini.WriteUInt(kSection, "exportport", port);
    ini.WriteUInt(kSection, "activetimeout", activeSeconds);
    ini.WriteUInt(kSection, "observationdomain", observationDomain);
    ini.WriteUInt(kSection, "exportrate", messagesPerSecond);
}
