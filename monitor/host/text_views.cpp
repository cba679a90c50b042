/*
 * Drives a monitoring run in a terminal in two ways, each through a listener that the run calls
 * back. For the live table, a refresh, a state change or a key makes the listener read the run's
 * figures into a TopScreen and rows for the TerminalView, and the commands that come back from the
 * view's Poll are applied to the run. For the periodic print, refreshes are counted and a block of
 * text goes to standard output. Both entry points take their local listener out of the run before
 * they return.
 */
#include "monitor/host/text_views.h"

#include "monitor/host/terminal_view.h"
#include "platform/comctl/listview_model.h"

#include <cstdio>

namespace {

// No extras are passed, so ReadTopRows takes bytes and rate from the table's own texts. Without a
// model there are no rows.
std::vector<TopRow> Rows(MonitorRun& run, TopSort sort, std::size_t limit) {
    std::shared_ptr<platform::ListViewModel> model = platform::ListViewOf(run.ListView());
    return model ? ReadTopRows(*model, run.Columns(), sort, limit) : std::vector<TopRow>();
}

// The first test that holds decides; losses in the kernel are added just for a live capture, and
// just when there are some.
std::string StateWord(const MonitorRun& run) {
    if (!run.Running())
        return "Stopped";
    if (run.ReplayEnded())
        return "Replay read to its end";
    if (run.Adapter().rfind("file:", 0) == 0)
        return "Replaying";
    std::string state = "Capturing";
    if (std::uint64_t drops = run.KernelDrops())
        state += " (" + std::to_string(drops) + " lost in the kernel)";
    return state;
}

class TopListener : public MonitorRun::Listener {
public:
    TopListener(MonitorRun& run, TerminalView& view) : m_run(run), m_view(view) {}

    // Fills only what the run knows. TerminalView::Draw does not take sort, pause or cursor from
    // this screen, so they are left at their defaults.
    void Draw() {
        TopScreen screen;
        for (const RateRing::Point& p : m_run.Picture().Totals().Points())
            screen.graph.push_back(std::uint64_t{p.in} + p.out);
        screen.adapter = m_run.Adapter().rfind("file:", 0) == 0 ? m_run.Adapter().substr(5) : m_run.Adapter();
        screen.filter = m_run.Filter();
        screen.state = StateWord(m_run);
        screen.counter = m_run.CounterText();
        screen.rate = m_run.OverallRate();
        screen.programs = m_run.Columns() > CTrafficList::kColumns;
        m_view.Draw(screen, ViewRows());
    }

    // The rows of the view that shows: flows with their rates, read as a screenful from the table.
    std::vector<TopRow> ViewRows() {
        const TopSort sort = m_view.Sort();
        const TopView view = m_view.View();
        // These tables come whole, not cut to a screenful: the programs' cursor moves through the
        // full list and the layout scrolls after it.
        if (view == TopView::Pairs || view == TopView::Programs) {
            MonitorRun::PictureTable table =
                view == TopView::Pairs ? m_run.PairsTable() : m_run.ProgramsTable();
            // A program has no destination: the other text sorts are by its name.
            SortTopRows(table.rows,
                        view == TopView::Programs && sort == TopSort::Destination ? TopSort::Source : sort);
            // The rows are a member of a local, which a plain return would copy.
            return std::move(table.rows);
        }
        std::shared_ptr<platform::ListViewModel> model = platform::ListViewOf(m_run.ListView());
        if (!model)
            return {};
        const CTrafficList& table = m_run.Table();
        // One clock for the whole pass, so the rates that the sort compares are taken at the same
        // moment.
        const std::uint64_t clock = table.RateClock();
        TopExtras extras;
        extras.rate2.reserve(table.RowCount());
        extras.bytes.reserve(table.RowCount());
        // The order needs every row's 2 s rate; the 10 and 40 s ones are worked out for the rows shown.
        for (std::size_t i = 0; i < table.RowCount(); ++i) {
            const TrafficRow& row = *table.Row(i);
            extras.rate2.push_back(row.rates.Last2(clock));
            extras.bytes.push_back(row.total); // the Bytes cell's figure, read on the thread that writes it
        }
        // ReadTopRows calls this for the rows it keeps. The index is a row's place in the list and
        // is used here for the table, so the two must be in the same order.
        extras.rates = [&table, clock](std::size_t i) {
            const FlowRates::Figures f = table.Row(i)->rates.Read(clock);
            return TopRates{f.last2, f.last10, f.last40};
        };
        // Marked before the sort and the limit, so that a quiet program still fills the screen
        // with its own flows.
        if (view == TopView::ProgramFlows) {
            extras.take.resize(table.RowCount());
            for (std::size_t i = 0; i < table.RowCount(); ++i)
                extras.take[i] = table.Row(i)->program == m_view.Program();
        }
        return ReadTopRows(*model, m_run.Columns(), sort, m_view.RowsShown(), &extras);
    }

    void OnRefresh() override { Draw(); }
    void OnStateChanged() override { Draw(); }
    void OnInput() override {
        for (const TopCommand& command : m_view.Poll()) {
            switch (command.kind) {
            case TopCommandKind::Redraw:
                Draw();
                break;
            case TopCommandKind::Quit:
                // Remembered for RunTop, which then returns 0. Commands that follow a quit in the
                // same batch are dropped.
                m_quit = true;
                m_run.Quit();
                return;
            case TopCommandKind::ToggleNames:
                m_run.SetHostNames(m_run.Settings().nsresolve == 0);
                m_view.SetMessage(m_run.Settings().nsresolve ? "host names on" : "host names off");
                break;
            case TopCommandKind::DropTcp:
            case TopCommandKind::DropUdp:
            case TopCommandKind::DropIcmp: {
                // The IP protocol numbers: 6 for TCP, 17 for UDP, 1 for ICMP.
                const BYTE protocol = command.kind == TopCommandKind::DropTcp   ? 6
                                      : command.kind == TopCommandKind::DropUdp ? 17
                                                                                : 1;
                const bool on = !m_run.Dropped(protocol);
                m_run.SetDrop(protocol, on);
                const char* name = protocol == 6 ? "TCP" : protocol == 17 ? "UDP" : "ICMP";
                m_view.SetMessage(std::string(on ? "dropping " : "taking ") + name);
                break;
            }
            case TopCommandKind::SetFilter: {
                std::string error;
                // After a success the table is drawn at once, since the header takes its filter
                // from the run; the message stays, because drawing does not replace it.
                if (m_run.SetFilter(command.filter, &error, true)) {
                    m_view.SetMessage(command.filter.empty() ? "no capture filter"
                                                             : "filter: " + command.filter);
                    Draw();
                } else {
                    m_view.SetMessage("filter refused: " + error);
                }
                break;
            }
            }
        }
    }
    bool Quitted() const { return m_quit; }

private:
    MonitorRun& m_run;
    TerminalView& m_view;
    bool m_quit = false;
};

class PrintListener : public MonitorRun::Listener {
public:
    PrintListener(MonitorRun& run, const MonitorOptions& options) : m_run(run), m_options(options) {}

    void OnRefresh() override {
        // With a period of 5, four refreshes return here and the fifth prints; 0 and 1 both print
        // at each refresh.
        if (++m_seconds < m_options.printEverySeconds)
            return;
        m_seconds = 0;
        Print();
    }
    void Print() {
        if (m_run.PrintedView() != MonitorRun::View::Flows) {
            MonitorRun::PictureTable table =
                m_run.PrintedView() == MonitorRun::View::Pairs ? m_run.PairsTable() : m_run.ProgramsTable();
            SortTopRows(table.rows, TopSort::Rate); // busiest first, by the 2 s rate
            const std::string block =
                TopBlock(table.headings, table.rows, m_options.topRows, m_run.CounterText());
            // Flushed at once: output to a pipe is buffered, and a reader would otherwise get the
            // blocks late.
            std::fwrite(block.data(), 1, block.size(), stdout);
            std::fflush(stdout);
            return;
        }
        std::vector<TopRow> rows = Rows(m_run, TopSort::Rate, m_options.topRows);
        // TopBlock prints as many cells as there are headings, so adding the program's heading is
        // what makes its column appear.
        std::vector<std::string> headings(MonitorRun::kHeadings,
                                          MonitorRun::kHeadings + CTrafficList::kColumns);
        if (m_run.Columns() > CTrafficList::kColumns)
            headings.push_back(MonitorRun::kProgramHeading);
        const std::string block = TopBlock(headings, rows, m_options.topRows, m_run.CounterText());
        std::fwrite(block.data(), 1, block.size(), stdout);
        std::fflush(stdout);
    }

private:
    MonitorRun& m_run;
    const MonitorOptions& m_options;
    DWORD m_seconds = 0;
};

} // namespace

// Returns the run's start status after a failed start, or 1 when that is 0; 2 when the terminal
// cannot be used; 0 after q; else what Finish returns.
int RunTop(MonitorRun& run, const MonitorOptions& options) {
    // Started first: what a failed start says goes to the terminal as it is.
    if (!run.Start(options.adapter))
        return run.StartStatus() ? run.StartStatus() : 1;
    run.KeepRates(true); // the rows' 2, 10 and 40 s rates
    TerminalView view;
    std::string error;
    // Keys and a change of size wake the run's thread (they are read in its loop); nothing polls between.
    if (!view.Open(&error, true) || !view.WatchInput([&run] { run.InputReady(); }, &error)) {
        // The terminal is given back first, or the message would land on the full screen. Close
        // does nothing when Open failed.
        view.Close();
        run.Finish(false);
        std::fprintf(stderr, "ravelink-monitor: %s\n", error.c_str());
        return 2;
    }
    TopListener listener(run, view);
    run.SetListener(&listener);
    run.SetKeepAfterReplay(true); // the end of a replay stays on show until q
    listener.Draw();
    run.Loop();
    view.Close(); // the terminal is the person's again before anything more is said
    run.SetListener(nullptr);
    const int end = run.Finish(false);
    return listener.Quitted() ? 0 : end;
}

// The listener is set before the start here, so a failed start has to take it out again: it is a
// local, and the run must not keep a pointer to it.
int RunPrintEvery(MonitorRun& run, const MonitorOptions& options) {
    PrintListener listener(run, options);
    run.SetListener(&listener);
    if (!run.Start(options.adapter)) {
        run.SetListener(nullptr);
        return run.StartStatus() ? run.StartStatus() : 1;
    }
    run.Loop();
    run.SetListener(nullptr);
    // The end's table too: a replay read in less than the period still prints its block.
    return run.Finish(false, [&listener] { listener.Print(); });
}
