// The monitor in a terminal (--top): a full-screen table on ncurses, refreshed by its owner once a second,
// and the keys a person presses. What the keys ask of the monitoring run comes back from Poll as commands;
// what only concerns the view (the sort, the pause, the keys' help, the filter being edited) stays here.
//
// Threads: one thread, the run's own (the host's thread), makes every call; ncurses is not thread-safe.
// The view's own input thread (WatchInput) only waits for the terminal and calls its owner's callback.
#pragma once

#include "monitor/host/top_table.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class TopCommandKind { Quit, ToggleNames, DropTcp, DropUdp, DropIcmp, SetFilter, Redraw };

struct TopCommand {
    TopCommandKind kind;
    std::string filter; // SetFilter: the expression, empty for none
};

class TerminalView {
public:
    TerminalView() = default;
    ~TerminalView(); // leaves the terminal as it was
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    // Takes over the terminal on standard input and output; false with the reason when they are no
    // terminal or it cannot be set up.
    // With `picture`, the three rates, the graph and the views of pairs and programs (TopScreen::rates).
    bool Open(std::string* error, bool picture = false);
    // Gives the terminal back (also at destruction); safe to call twice.
    void Close();
    bool IsOpen() const { return m_open; }

    // Calls `ready`, on a thread of the view's own, when keys wait or the terminal's size changed, so that
    // the owner polls only then; after each call it waits for the next Poll. Ends at Close. False with the
    // reason when the thread or its pipe cannot be made.
    bool WatchInput(std::function<void()> ready, std::string* error);

    // Reads every key waiting, without blocking; the commands for the run, in order. The view redraws
    // itself after a key that changes what it shows, and after the terminal's size changed.
    std::vector<TopCommand> Poll();
    // Draws the run's state: adapter, filter, state, counter and rate of `screen` (its view fields are the
    // view's own), and the rows, in the order of Sort(). While paused the rows drawn last stay.
    void Draw(const TopScreen& screen, std::vector<TopRow> rows);
    // A line for the person at the bottom until the next key (a refused filter, ...).
    void SetMessage(std::string message);

    TopSort Sort() const { return m_screen.sort; }
    TopView View() const { return m_screen.view; }
    // ProgramFlows: the program whose flows are shown.
    std::uint32_t Program() const { return m_program; }
    // How many rows the terminal has room for now.
    std::size_t RowsShown() const;
    bool Paused() const { return m_screen.paused; }

private:
    void Paint();
    void Key(int key, std::vector<TopCommand>* commands);
    // The picture's keys (views, the programs' cursor); false for a key they do not take.
    bool PictureKey(int key, std::vector<TopCommand>* commands);

    void Choose(std::size_t cursor);
    void Watch(const std::function<void()>& ready);
    void StopWatching();

    bool m_open = false;
    std::uint32_t m_program = 0; // the programs' cursor's, then ProgramFlows' program
    bool m_chosen = false;       // the cursor follows m_program, not its place
    bool m_stale = false;        // the view changed: the rows drawn last are another view's
    TopScreen m_screen;          // as drawn last, with the view's own fields
    std::vector<TopRow> m_rows;  // sorted, as drawn last

    std::thread m_watcher;
    int m_wake[2] = {-1, -1}; // the size changed, or the watcher is to end
    std::mutex m_watchLock;
    std::condition_variable m_polled;
    bool m_armed = false;    // Poll ran since the last call of ready
    bool m_stopping = false; // under m_watchLock
};
