#include "monitor/host/terminal_view.h"

#include "platform/kernel/thread_name.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstring>

namespace {

constexpr int kEscape = 27;
constexpr std::size_t kFilterLength = 1024;

// A change of the terminal's size: ncurses's own handler notes it for getch, and the watcher is woken.
std::atomic<int> g_winchPipe{-1};
struct sigaction g_ncursesWinch {};

extern "C" void OnWindowChanged(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    if (g_ncursesWinch.sa_flags & SA_SIGINFO) {
        if (g_ncursesWinch.sa_sigaction)
            g_ncursesWinch.sa_sigaction(signal, info, context);
    } else if (g_ncursesWinch.sa_handler != SIG_DFL && g_ncursesWinch.sa_handler != SIG_IGN) {
        g_ncursesWinch.sa_handler(signal);
    }
    if (int fd = g_winchPipe.load(); fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(fd, &byte, 1); // full: a wake is waiting already
    }
    errno = saved;
}

} // namespace

TerminalView::~TerminalView() {
    Close();
}

bool TerminalView::Open(std::string* error, bool picture) {
    if (m_open)
        return true;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        *error = "--top needs a terminal on standard input and output (--print-every prints to a pipe)";
        return false;
    }
    std::setlocale(LC_CTYPE, "");
    m_screen.rates = picture;
    // Block characters only where the terminal's encoding has them.
    m_screen.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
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
    StopWatching();
    m_open = false;
    endwin();
}

bool TerminalView::WatchInput(std::function<void()> ready, std::string* error) {
    if (!m_open || m_watcher.joinable()) {
        *error = "the terminal is not open, or watched already";
        return false;
    }
    // Made once and kept open: a size handler still running on another thread as the watching ends must
    // not write into a descriptor that a later open (the settings file's) has taken over.
    static int wake[2] = {-1, -1};
    if (wake[0] < 0 && pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot watch the terminal: ") + std::strerror(errno);
        return false;
    }
    m_wake[0] = wake[0];
    m_wake[1] = wake[1];
    m_stopping = false;
    m_armed = false;
    g_winchPipe = m_wake[1];
    // After initscr: ncurses has put its handler in, and it stays the one that notes the size for getch.
    struct sigaction ours {};
    ours.sa_sigaction = OnWindowChanged;
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    sigaction(SIGWINCH, &ours, &g_ncursesWinch);
    m_watcher = std::thread([this, ready = std::move(ready)] { Watch(ready); });
    return true;
}

void TerminalView::Watch(const std::function<void()>& ready) {
    platform::NameCurrentThread("keys");
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        char drain[64];
        while (fds[1].revents && read(m_wake[0], drain, sizeof drain) > 0) {
        }
        std::unique_lock hold(m_watchLock);
        if (m_stopping)
            break;
        // A terminal that hung up stays readable: one last call, then nothing more comes from it.
        const bool gone = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        m_armed = false;
        hold.unlock();
        ready();
        if (gone)
            break;
        // The keys stay readable until Poll has read them.
        hold.lock();
        m_polled.wait(hold, [this] { return m_armed || m_stopping; });
        if (m_stopping)
            break;
    }
}

void TerminalView::StopWatching() {
    if (!m_watcher.joinable())
        return;
    {
        std::lock_guard hold(m_watchLock);
        m_stopping = true;
    }
    m_polled.notify_one();
    const char byte = 0;
    [[maybe_unused]] ssize_t n = write(m_wake[1], &byte, 1);
    m_watcher.join();
    sigaction(SIGWINCH, &g_ncursesWinch, nullptr);
    g_winchPipe = -1;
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
    if (!m_screen.paused || m_stale) {
        m_stale = false;
        m_screen.counter = screen.counter;
        m_screen.rate = screen.rate;
        m_screen.graph = screen.graph;
        m_rows = std::move(rows);
        if (m_screen.view == TopView::Programs) {
            // The cursor stays on its program while the lines change places.
            std::size_t at = std::min(m_screen.cursor, m_rows.empty() ? 0 : m_rows.size() - 1);
            if (m_chosen)
                for (std::size_t i = 0; i < m_rows.size(); ++i)
                    if (m_rows[i].program == m_program)
                        at = i;
            Choose(at);
        }
    }
    Paint();
}

void TerminalView::Choose(std::size_t cursor) {
    m_screen.cursor = cursor;
    if (cursor < m_rows.size()) {
        m_program = m_rows[cursor].program;
        m_screen.programName = m_rows[cursor].cells.empty() ? std::string() : m_rows[cursor].cells[0];
    }
}

void TerminalView::Paint() {
    if (!m_open)
        return;
    const std::vector<std::string> lines = LayOutTop(m_screen, m_rows, COLS, LINES);
    const int headingsLine = TopHeadingsLine(m_screen, LINES);
    erase();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool header = i == 0, headings = static_cast<int>(i) == headingsLine;
        const bool cursor = m_screen.rates && m_screen.view == TopView::Programs && !m_screen.help &&
                            static_cast<int>(i) > headingsLine && lines[i].rfind(">", 0) == 0;
        if (header || cursor)
            attron(A_REVERSE);
        if (headings)
            attron(A_BOLD);
        // Laid out to fit already; the graph's block characters are several bytes each.
        mvaddstr(static_cast<int>(i), 0, lines[i].c_str());
        if (cursor)
            attroff(A_REVERSE);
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
    const int other = m_screen.rates && LINES >= 6 ? 5 : 4; // header, graph, headings, totals, bottom
    return m_open && LINES > other ? static_cast<std::size_t>(LINES - other) : 1;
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
    {
        // Read to the end: the watcher may wait for the terminal again.
        std::lock_guard hold(m_watchLock);
        m_armed = true;
    }
    m_polled.notify_one();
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
    if (m_screen.rates && PictureKey(key, commands))
        return;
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

bool TerminalView::PictureKey(int key, std::vector<TopCommand>* commands) {
    TopView& view = m_screen.view;
    auto show = [&](TopView next) {
        view = next;
        m_rows.clear(); // another view's rows; taken at the next draw, paused or not
        m_stale = true;
        m_screen.help = false;
        commands->push_back({TopCommandKind::Redraw, {}}); // the new view's rows are read
    };
    switch (key) {
    case 'P':
        if (view == TopView::ProgramFlows) {
            show(TopView::Programs);
        } else if (view == TopView::Programs) {
            show(TopView::Flows);
        } else {
            m_chosen = false;
            m_screen.cursor = 0;
            show(TopView::Programs);
            if (!m_screen.programs)
                m_screen.message = "programs are off: --programs names them";
        }
        return true;
    case 'a':
        show(view == TopView::Pairs ? TopView::Flows : TopView::Pairs);
        return true;
    case kEscape:
        if (view == TopView::ProgramFlows)
            show(TopView::Programs);
        return true;
    case KEY_UP:
    case KEY_DOWN:
        if (view == TopView::Programs && !m_rows.empty()) {
            const std::size_t last = m_rows.size() - 1;
            const std::size_t at = std::min(m_screen.cursor, last);
            Choose(key == KEY_UP ? (at ? at - 1 : 0) : std::min(at + 1, last));
            m_chosen = true;
        }
        return true;
    case '\r':
    case '\n':
    case KEY_ENTER:
        if (view == TopView::Programs && m_screen.cursor < m_rows.size()) {
            Choose(m_screen.cursor);
            m_chosen = true;
            show(TopView::ProgramFlows);
        }
        return true;
    default:
        return false;
    }
}
