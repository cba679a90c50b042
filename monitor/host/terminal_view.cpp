#include "monitor/host/terminal_view.h"

#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>

namespace {

constexpr int kEscape = 27;
constexpr std::size_t kFilterLength = 1024;

} // namespace

TerminalView::~TerminalView() {
    Close();
}

bool TerminalView::Open(std::string* error) {
    if (m_open)
        return true;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        *error = "--top needs a terminal on standard input and output (--print-every prints to a pipe)";
        return false;
    }
    std::setlocale(LC_CTYPE, "");
    if (!initscr()) {
        *error = "cannot set up the terminal (is TERM right?)";
        return false;
    }
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(0);
    set_escdelay(25); // Esc leaves the filter's edit at once
    m_open = true;
    return true;
}

void TerminalView::Close() {
    if (!m_open)
        return;
    m_open = false;
    endwin();
}

void TerminalView::SetMessage(std::string message) {
    m_screen.message = std::move(message);
    Paint();
}

void TerminalView::Draw(const TopScreen& screen, std::vector<TopRow> rows) {
    // The run's fields; the view keeps its own.
    m_screen.adapter = screen.adapter;
    m_screen.filter = screen.filter;
    m_screen.state = screen.state;
    m_screen.programs = screen.programs;
    if (!m_screen.paused) {
        m_screen.counter = screen.counter;
        m_screen.rate = screen.rate;
        m_rows = std::move(rows);
    }
    Paint();
}

void TerminalView::Paint() {
    if (!m_open)
        return;
    const std::vector<std::string> lines = LayOutTop(m_screen, m_rows, COLS, LINES);
    erase();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool header = i == 0, headings = i == 1 && !m_screen.help;
        if (header)
            attron(A_REVERSE);
        if (headings)
            attron(A_BOLD);
        mvaddnstr(static_cast<int>(i), 0, lines[i].c_str(), COLS);
        if (header) {
            // The bar spans the whole width.
            for (int x = static_cast<int>(lines[i].size()); x < COLS; ++x)
                mvaddch(0, x, ' ');
            attroff(A_REVERSE);
        }
        if (headings)
            attroff(A_BOLD);
    }
    curs_set(m_screen.editing ? 1 : 0);
    if (m_screen.editing && LINES > 0 && !lines.empty())
        move(static_cast<int>(lines.size()) - 1,
             std::min<int>(static_cast<int>(lines.back().size()) - 1, COLS - 1));
    refresh();
}

std::size_t TerminalView::RowsShown() const {
    return m_open && LINES > 4 ? static_cast<std::size_t>(LINES - 4) : 1;
}

std::vector<TopCommand> TerminalView::Poll() {
    std::vector<TopCommand> commands;
    if (!m_open)
        return commands;
    bool changed = false;
    for (int key = getch(); key != ERR; key = getch()) {
        Key(key, &commands);
        changed = true;
    }
    if (changed)
        Paint();
    return commands;
}

void TerminalView::Key(int key, std::vector<TopCommand>* commands) {
    if (key == KEY_RESIZE) { // LINES and COLS are new: a taller screen takes more rows
        commands->push_back({TopCommandKind::Redraw, {}});
        return;
    }
    if (m_screen.editing) {
        if (key == '\r' || key == '\n' || key == KEY_ENTER) {
            m_screen.editing = false;
            commands->push_back({TopCommandKind::SetFilter, m_screen.prompt});
        } else if (key == kEscape) {
            m_screen.editing = false;
        } else if (key == KEY_BACKSPACE || key == 127 || key == 8) {
            if (!m_screen.prompt.empty())
                m_screen.prompt.pop_back();
        } else if (key >= 0x20 && key < 0x7F && m_screen.prompt.size() < kFilterLength) {
            m_screen.prompt += static_cast<char>(key);
        }
        return;
    }
    m_screen.message.clear();
    switch (key) {
    case 'q':
    case 'Q':
        commands->push_back({TopCommandKind::Quit, {}});
        break;
    case 's': // the rows are read again in the new order
        m_screen.sort = NextTopSort(m_screen.sort);
        SortTopRows(m_rows, m_screen.sort);
        commands->push_back({TopCommandKind::Redraw, {}});
        break;
    case 'n':
        commands->push_back({TopCommandKind::ToggleNames, {}});
        break;
    case 'p':
        m_screen.paused = !m_screen.paused;
        break;
    case 't':
        commands->push_back({TopCommandKind::DropTcp, {}});
        break;
    case 'u':
        commands->push_back({TopCommandKind::DropUdp, {}});
        break;
    case 'i':
        commands->push_back({TopCommandKind::DropIcmp, {}});
        break;
    case '/':
        m_screen.editing = true;
        m_screen.prompt = m_screen.filter;
        break;
    case '?':
    case 'h':
        m_screen.help = !m_screen.help;
        break;
    default:
        break;
    }
}
