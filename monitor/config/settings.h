// The packet monitor's settings: read from the settings file when constructed, written back whole when
// destroyed. In between the fields are plain memory that the engine reads and a host may change.
#pragma once

#include "monitor/config/checked_keys.h"
#include "monitor/config/ini_file.h"

#include <string>
#include <vector>

class CSettings : public CIniFile {
public:
    static constexpr char kMainSection[] = "MAIN PROGRAM";
    static constexpr char kFilterSection[] = "PACKET FILTERS";
    static constexpr char kConnectionSection[] = "CONNECTION PARAMETERS";

    // The settings file beside the executable.
    CSettings();
    // A settings file of the caller's choosing.
    explicit CSettings(LPCSTR path);
    ~CSettings() override;

    INT alwaysontop = 0;
    INT nsresolve = 0;
    INT portresolve = 0;
    INT ipv6 = 0;     // 1: IPv6 packets are taken too
    INT programs = 0; // 1: the table shows the program behind each flow
    INT dnsnames = 0; // 1: with nsresolve, rows show the names DNS answers gave
    INT pairs = 0;    // 1: the printed and terminal views show both directions of a conversation as one pair
    INT rates = 0;    // 1: the window shows the rows' 2, 10 and 40 s rates and peak
    DWORD idlemilliseconds = 10000; // the file holds seconds
    INT filterudp = 0;              // nonzero: UDP packets are dropped
    INT filtertcp = 0;              // nonzero: TCP packets are dropped
    INT filtericmp = 0;             // nonzero: ICMP packets are dropped
    INT srcaddr = 120;
    INT destaddr = 120;
    INT srcport = 6346;
    INT destport = 6346;
    INT proto = 50;
    INT traffic = 100;
    INT bs = 6346;
    INT abs = 6346;

    // What the file held that could not be taken, one line each, for the host to say once.
    const std::vector<std::string>& Problems() const { return m_problems; }

private:
    // The settings the monitor added later (kExtraKeys in settings.cpp) are read strictly, and written only
    // once set or once in the file, so a file written by a monitor that never used them keeps its form.
    bool m_extrasInFile = false;
    // Extra keys whose text did not fit: the file keeps that text unless the field changes.
    std::vector<const CheckedKey*> m_badExtras;
    std::vector<std::string> m_problems;
    void Load();
    void Save();
};
