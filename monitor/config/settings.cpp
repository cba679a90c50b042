#include "monitor/config/settings.h"

CSettings::CSettings() {
    Load();
}

CSettings::CSettings(LPCSTR path) : CIniFile(path) {
    Load();
}

// Write failures (read-only file or folder) are ignored: the process ends normally all the same.
CSettings::~CSettings() {
    Save();
}

void CSettings::Load() {
    alwaysontop = ReadInt(kMainSection, "alwaysontop", 0);
    nsresolve = ReadInt(kMainSection, "nsresolve", 0);
    portresolve = ReadInt(kMainSection, "portresolve", 0);
    ipv6 = ReadInt(kMainSection, "ipv6", 0);
    programs = ReadInt(kMainSection, "programs", 0);
    dnsnames = ReadInt(kMainSection, "dnsnames", 0);
    m_extrasInFile = ReadInt(kMainSection, "ipv6", -1) != -1 || ReadInt(kMainSection, "programs", -1) != -1 ||
                     ReadInt(kMainSection, "dnsnames", -1) != -1;
    idlemilliseconds = ReadUInt(kMainSection, "idleseconds", 10) * 1000u; // wraps modulo 2^32
    filtertcp = ReadInt(kFilterSection, "filtertcp", 0);
    filterudp = ReadInt(kFilterSection, "filterudp", 0);
    filtericmp = ReadInt(kFilterSection, "filtericmp", 0);
    srcaddr = ReadInt(kConnectionSection, "srcaddr", 120);
    destaddr = ReadInt(kConnectionSection, "destaddr", 120);
    srcport = ReadInt(kConnectionSection, "srcport", 6346);
    destport = ReadInt(kConnectionSection, "destport", 6346);
    proto = ReadInt(kConnectionSection, "proto", 50);
    traffic = ReadInt(kConnectionSection, "traffic", 100);
    bs = ReadInt(kConnectionSection, "bs", 6346);
    abs = ReadInt(kConnectionSection, "abs", 6346);
}

void CSettings::Save() {
    WriteInt(kMainSection, "alwaysontop", alwaysontop);
    WriteInt(kMainSection, "nsresolve", nsresolve);
    WriteInt(kMainSection, "portresolve", portresolve);
    if (ipv6 || programs || dnsnames || m_extrasInFile) {
        WriteInt(kMainSection, "ipv6", ipv6);
        WriteInt(kMainSection, "programs", programs);
        WriteInt(kMainSection, "dnsnames", dnsnames);
    }
    WriteUInt(kMainSection, "idleseconds", idlemilliseconds / 1000u);
    WriteInt(kFilterSection, "filtertcp", filtertcp);
    WriteInt(kFilterSection, "filterudp", filterudp);
    WriteInt(kFilterSection, "filtericmp", filtericmp);
    WriteInt(kConnectionSection, "srcaddr", srcaddr);
    WriteInt(kConnectionSection, "destaddr", destaddr);
    WriteInt(kConnectionSection, "srcport", srcport);
    WriteInt(kConnectionSection, "destport", destport);
    WriteInt(kConnectionSection, "proto", proto);
    WriteInt(kConnectionSection, "traffic", traffic);
    WriteInt(kConnectionSection, "bs", bs);
    WriteInt(kConnectionSection, "abs", abs);
}
