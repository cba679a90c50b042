// The pairs and the programs as the printed views and the terminal show them.
#include "monitor/host/monitor_run.h"

#include "platform/comctl/listview_model.h"

namespace {

constexpr const char* kNoProgram = "(no program)";

// Appends the figures in the order of the last four headings, "2 s" to "Peak", so both tables call
// it after their other cells are in place.
void AddRates(std::vector<std::string>& cells, const FlowRates::Figures& f) {
    for (std::uint64_t v : {f.last2, f.last10, f.last40, f.peak})
        cells.push_back(std::to_string(v));
}

} // namespace

// Each pair adds one entry to rows and one to flows, so the same index finds a line's cells and
// its flow. A line has 14 cells to match the headings: five for the ends and protocol, five byte
// counts and rates, four from AddRates.
MonitorRun::PictureTable MonitorRun::PairsTable() const {
    PictureTable table;
    table.headings = {"Host A", "Port A", "Host B",     "Port B", "Protocol", "Sent", "Received",
                      "Bytes",  "Sent/s", "Received/s", "2 s",    "10 s",     "40 s", "Peak"};
    std::shared_ptr<platform::ListViewModel> model = platform::ListViewOf(m_listView);
    const std::uint64_t clock = m_list.RateClock();
    for (const TrafficPicture::Pair& p : TrafficPicture::Pairs(m_list, m_picture.local, clock)) {
        // The ends' texts as the table shows them (names, services): a's from the row it sent.
        const TrafficRow* from = p.ab ? p.ab : p.ba;
        std::vector<std::string> c;
        // Reads the one row from the list view's model; without a model, or when the row is not
        // there, c stays empty.
        if (model)
            if (std::vector<std::vector<std::string>> rows = model->Rows(from->index, 1); !rows.empty())
                c = std::move(rows[0]);
        // Leaves exactly the five cells up to the protocol, blank where nothing was read, so the
        // indexing below is valid in every case.
        c.resize(5);
        // Host A comes first whichever row was read. With only B's row, c holds {B, 443, A, 5000,
        // TCP}, and swapping the ends gives {A, 5000, B, 443, TCP}.
        std::vector<std::string> cells = p.ab ? std::vector<std::string>{c[0], c[1], c[2], c[3], c[4]}
                                              : std::vector<std::string>{c[2], c[3], c[0], c[1], c[4]};
        // With 300 bytes sent and 1200 received the first three cells are 300, 1200 and 1500; the
        // two directions' 2 s rates follow.
        for (std::uint64_t v :
             {p.sent, p.received, p.sent + p.received, p.sentRates.last2, p.receivedRates.last2})
            cells.push_back(std::to_string(v));
        AddRates(cells, p.rates);
        TopRow row;
        row.cells = std::move(cells);
        row.bytes = p.sent + p.received;
        row.rate = p.rates.last2;
        row.rates = {p.rates.last2, p.rates.last10, p.rates.last40};
        table.rows.push_back(std::move(row));
        // The flow keeps the direction of a row that exists. For a pair with only B's row its
        // source is therefore host B, the reverse of the cells' order.
        const TrafficRow* ab = p.ab ? p.ab : p.ba;
        table.flows.push_back(
            {ab->sourceAddress, ab->destinationAddress, ab->sourcePort, ab->destinationPort, ab->protocol});
    }
    return table;
}

MonitorRun::PictureTable MonitorRun::ProgramsTable() const {
    PictureTable table;
    table.headings = {"Program", "Flows", "Sent", "Received", "Bytes", "2 s", "10 s", "40 s", "Peak"};
    for (const TrafficPicture::Program& p :
         TrafficPicture::Programs(m_list, m_picture.local, m_list.RateClock())) {
        TopRow row;
        // Program number 0 stands for traffic with no known program and gets the fixed label
        // instead of a name lookup.
        row.cells = {p.program ? m_list.ProgramName(p.program) : kNoProgram, std::to_string(p.flows),
                     std::to_string(p.sent), std::to_string(p.received), std::to_string(p.sent + p.received)};
        AddRates(row.cells, p.rates);
        row.bytes = p.sent + p.received;
        row.rate = p.rates.last2;
        row.rates = {p.rates.last2, p.rates.last10, p.rates.last40};
        row.program = p.program;
        table.rows.push_back(std::move(row));
        // Pushed together with the row, so an index into rows finds the same line's program here.
        table.programs.push_back(p.program);
    }
    return table;
}

// The flows go to PrintTable, which does its own waiting. For the other views the waits come
// before the table is built, because the cells are copied as they read at that moment and a later
// answer would not reach the output.
void MonitorRun::PrintView(std::FILE* out) const {
    if (m_view == View::Flows) {
        PrintTable(out);
        return;
    }
    if (m_names.ResolveEnabled()) {
        m_names.WaitForLookups(2000);
        m_list.ShowLookedUpNames();
    }
    if (m_view == View::Programs && m_list.programs.load()) {
        m_list.owners.WaitForAnswers(2000); // the programs still being looked up
        m_list.ShowOwners();
    }
    const PictureTable table = m_view == View::Pairs ? PairsTable() : ProgramsTable();
    std::string text;
    for (std::size_t i = 0; i < table.headings.size(); ++i)
        text += (i ? "\t" : "") + table.headings[i];
    text += '\n';
    for (const TopRow& row : table.rows) {
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
            if (i)
                text += '\t';
            AppendEscaped(text, row.cells[i]);
        }
        text += '\n';
    }
    AppendEscaped(text, CounterText());
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), out);
}
