// What the monitoring run says of itself: the state line, the rate line, the counter, the export's counts
// and the capture's losses.
#include "monitor/host/monitor_run.h"

#include "platform/user/user.h"

// A start error replaces the whole line. Otherwise the sentences follow in a fixed order: the
// run's state, packets lost, the export, then the notes.
std::string MonitorRun::StateText() const {
    if (!m_startError.empty())
        return m_startError;
    bool running = m_capture.IsRunning();
    // A replay that has ended still counts as running until it is stopped, so its fault is asked
    // for only in that state.
    std::string fault = running && m_replayEnded ? m_capture.ReplayFault() : std::string();
    // The first match wins, so the ended cases come before the plain "file:" test. Dropping five
    // characters removes that prefix: "file:a.pcap" reads "a.pcap". The ended cases do not test
    // for the prefix and rely on a replay's name having it.
    std::string state =
        !running         ? std::string("Stopped.")
        : !fault.empty() ? "Replay of " + m_running.substr(5) + " read up to a damaged record: " + fault + "."
        : m_replayEnded  ? "Replay of " + m_running.substr(5) + " read to its end."
        : m_running.rfind("file:", 0) == 0 ? "Replaying " + m_running.substr(5) + "."
                                           : "Capturing on " + m_running + ".";
    if (std::uint64_t drops = m_capture.KernelDrops()) {
        std::string lost = LostText(drops);
        // LostText starts in lower case for use inside a sentence; here it opens one, so its first
        // letter must remain the t of "the".
        lost[0] = 'T';
        state += " " + lost + ".";
    }
    // The count of unsent records goes in brackets before the full stop. An export error shows
    // only while a capture runs.
    if (m_exporting) {
        state += " " + ExportText(m_exporter);
        if (m_exporter.Lost())
            state += " (" + std::to_string(m_exporter.Lost()) + " records could not be sent)";
        state += ".";
    } else if (running && !m_exportError.empty()) {
        state += " Not exporting: " + m_exportError + ".";
    }
    for (const std::string& note : m_notes)
        state += " " + note + ".";
    return state;
}

std::string MonitorRun::RateText() const {
    return m_capture.IsRunning()
               ? "Rate: " + std::to_string(m_list.overallRate.load()) +
                     " bytes/s     Since the last refresh: " + std::to_string(m_list.overallDelta.load()) +
                     " bytes"
               : std::string();
}

// Read back from the counter control, so it is what the window shows, cut to 299 characters; the
// zeroed buffer gives an empty string if nothing is read.
std::string MonitorRun::CounterText() const {
    char text[300] = {};
    ::GetWindowTextA(m_counter, text, sizeof text);
    return text;
}

std::string MonitorRun::ExportText(const IpfixExporter& exporter) {
    return "Exported " + std::to_string(exporter.Records()) + " flow records in " +
           std::to_string(exporter.Messages()) + " IPFIX messages to " + exporter.Collector();
}

// Empty when nothing was lost, so a caller can test the text itself; a single loss reads "1 flow
// record".
std::string MonitorRun::UnsentText(const IpfixExporter& exporter) {
    std::uint64_t lost = exporter.Lost();
    if (!lost)
        return std::string();
    return std::to_string(lost) + (lost == 1 ? " flow record" : " flow records") + " could not be sent to " +
           exporter.Collector();
}

std::string MonitorRun::LostText(std::uint64_t drops) {
    return "the capture lost " + std::to_string(drops) + (drops == 1 ? " packet" : " packets") +
           ": the kernel's buffer was full";
}
