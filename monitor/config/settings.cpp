/*
 * Moves the settings between the file and plain fields: constructors call Load, the destructor
 * calls Save. The first keys are read and written one by one, while the later ones go through
 * kExtraKeys, whose rows pair a key with its field. What Load notes about those later keys decides
 * which of them Save writes.
 */
#include "monitor/config/settings.h"

#include <algorithm>
#include <iterator>

namespace {

// The keys the monitor added beyond the original fifteen, with their range and default (a switch: 0 or 1).
// A new one is a line here.
struct ExtraKey {
    CheckedKey key;
    // A pointer to member, so one loop in Load and one in Save serve every row.
    INT CSettings::*field;
};
// m_badExtras keeps pointers to these keys, so the table must outlive every CSettings.
constexpr ExtraKey kExtraKeys[] = {
    {{CSettings::kMainSection, "ipv6", 0, 1, 0}, &CSettings::ipv6},
    {{CSettings::kMainSection, "programs", 0, 1, 0}, &CSettings::programs},
    {{CSettings::kMainSection, "dnsnames", 0, 1, 0}, &CSettings::dnsnames},
    {{CSettings::kMainSection, "pairs", 0, 1, 0}, &CSettings::pairs},
    {{CSettings::kMainSection, "rates", 0, 1, 0}, &CSettings::rates},
};

} // namespace

CSettings::CSettings() {
    Load();
}

CSettings::CSettings(LPCSTR path) : CIniFile(path) {
    Load();
}

// Write failures (read-only file or folder) are ignored: the process ends normally all the same.
CSettings::~CSettings() {
    // The CIniFile base is still whole here, so its write methods can be used.
    Save();
}

void CSettings::Load() {
    alwaysontop = ReadInt(kMainSection, "alwaysontop", 0);
    nsresolve = ReadInt(kMainSection, "nsresolve", 0);
    portresolve = ReadInt(kMainSection, "portresolve", 0);
    for (const ExtraKey& extra : kExtraKeys) {
        std::string problem;
        CheckedValue read = ReadCheckedKey(*this, extra.key, &problem);
        this->*extra.field = static_cast<INT>(read.value);
        // One extra key found in the file is enough to make Save consider them all.
        m_extrasInFile = m_extrasInFile || read.present;
        if (read.bad) {
            m_badExtras.push_back(&extra.key);
            m_problems.push_back(problem + "; the default " + std::to_string(read.value) + " is used");
        }
    }
    // 10 in the file gives 10000; 4294968 would wrap to 704.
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
    // One field away from its default brings the whole group into the file, including those still
    // at default.
    bool anySet = std::any_of(std::begin(kExtraKeys), std::end(kExtraKeys), [this](const ExtraKey& extra) {
        return this->*extra.field != static_cast<INT>(extra.key.defaultValue);
    });
    for (const ExtraKey& extra : kExtraKeys) {
        INT value = this->*extra.field;
        bool unchanged = value == static_cast<INT>(extra.key.defaultValue);
        bool bad = std::find(m_badExtras.begin(), m_badExtras.end(), &extra.key) != m_badExtras.end();
        // A key whose text was refused is skipped while its field still holds the default, so the
        // user's text survives; once the host sets another value, that replaces it.
        if ((anySet || m_extrasInFile) && !(bad && unchanged))
            WriteInt(extra.key.section, extra.key.key, value);
    }
    // Whole seconds only: 2500 ms is written as 2 and reads back as 2000.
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
