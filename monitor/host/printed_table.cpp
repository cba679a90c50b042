// The table printed at the end of a command-line run (--print-table).
#include "monitor/host/monitor_run.h"

#include "monitor/host/top_table.h"
#include "platform/comctl/listview_model.h"

#include <algorithm>

namespace {

// How long a printed table waits for the host names and programs still being looked up.
constexpr DWORD kPrintWaitForNamesMs = 2000;

} // namespace

void MonitorRun::PrintTable(std::FILE* out) const {
    // Rows are read from the list view's model a block at a time and written in large pieces: with a cell
    // per message and a stdio call per piece of text, printing 100 000 flows took longer than capturing them.
    constexpr int kRowsAtOnce = 1024;
    constexpr std::size_t kFlushAt = 1 << 16;
    if (m_names.ResolveEnabled()) {
        m_names.WaitForLookups(kPrintWaitForNamesMs);
        m_list.ShowLookedUpNames();
    }
    if (m_list.programs.load()) {
        m_list.owners.WaitForAnswers(kPrintWaitForNamesMs);
        m_list.ShowOwners();
    }
    std::string text;
    text.reserve(kFlushAt + 4096);
    std::shared_ptr<platform::ListViewModel> model = platform::ListViewOf(m_listView);
    const int columns = Columns();
    for (int i = 0; i < columns; ++i) {
        if (i)
            text += '\t';
        text += i < CTrafficList::kColumns ? kHeadings[i] : kProgramHeading;
    }
    text += '\n';
    int rows = model ? model->Count() : 0;
    for (int first = 0; first < rows; first += kRowsAtOnce) {
        model->ReadRows(first, kRowsAtOnce, columns, [&](int column, std::string_view cell) {
            if (column)
                text += '\t';
            AppendEscaped(text, cell);
            if (column == columns - 1)
                text += '\n';
        });
        if (text.size() >= kFlushAt) {
            std::fwrite(text.data(), 1, text.size(), out);
            text.clear();
        }
    }
    AppendEscaped(text, CounterText());
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), out);
}
