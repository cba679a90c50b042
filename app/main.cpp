// Process entry: options, the screen, signals, then the framework's start routine.
#include "accel/ip_helpers.h"
#include "accel/watcher.h"
#include "app/application.h"
#include "app/status_texts.h"
#include "platform/display/display_session.h"
#include "platform/kernel/command_line.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/process_start.h"
#include "platform/net/ras.h"
#include "platform/notifier/status_notifier.h"
#include "platform/shell/taskbar.h"
#include "res/ids.h"
#include "res/resources.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Options {
    platform::display::SessionOptions display;
    bool showNames = false;
    bool watchIpv6 = true;
    std::string dataDir;
};

platform::CommandLine Describe(Options* options) {
    platform::CommandLine line(
        "ravelink-patch", {"[options]"},
        "The Ravelink Acceleration Patch: one always-on-top dialog (Speed up, Stop, Start the client, "
        "Minimize to tray, Close, the restart interval and three options) with an icon in the notification "
        "area. It "
        "shows itself in your web browser: it prints the address to open (with the secret of this run) and "
        "opens it for you when there is a desktop session.");
    platform::display::AddDisplayOptions(line, &options->display);
    platform::AddDataDirOption(line, &options->dataDir);
    line.Flag("--show-names", "print each DNS query name the watcher decodes on a line of its own",
              [options] { options->showNames = true; });
    line.Flag("--no-ipv6",
              "the watcher reads IPv4 packets only (by default also the IPv6 ones of the watched address's "
              "interface)",
              [options] { options->watchIpv6 = false; });
    line.Note("SIGINT and SIGTERM end the program as the tray menu's Exit does.");
    return line;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::string message;
    auto parsed = Describe(&options).Parse(argc, argv, &message);
    // --help and refusals end without the exit that writes the settings back: nothing is touched.
    if (parsed != platform::CommandLine::Result::Run)
        std::_Exit(platform::ReportParse(parsed, message));
    if (!options.dataDir.empty() &&
        !platform::StartWithDataDirectory(options.dataDir, argv, "ravelink-patch"))
        return 1;
    // The Exit command of the main dialog, so everything ends in order; the dialog may not exist yet.
    platform::display::EndOnSignals([] { return theApp.MainDialog(); }, WM_COMMAND, ids::ID_EXIT);
    res::RegisterProgramResources();
    platform::net::RegisterRasModule(); // the system's remote access module, bound by the dialog at run time
    SetShowNames(options.showNames);
    SetWatchIpv6(options.watchIpv6);
    SetAccelMessageBox([](const char* text, const char* caption, unsigned type) {
        return ::MessageBoxA(0, text, caption, type);
    });
    if (!options.display.headless)
        platform::shell::StartTaskbar();
    platform::display::DisplaySession::Setup setup;
    setup.program = "ravelink-patch";
    setup.options = options.display;
    // Beside the program in a build, in the data folder when installed.
    setup.picturesDirectory = platform::ReadablePathFor(platform::ExecutableDirectory() + "/img");
    setup.notifier = platform::notifier::StartForSession; // the desktop's own notification area
    auto session = platform::display::DisplaySession::Start(setup);
    if (!session)
        return 1;
    if (session->Headless()) {
        std::fprintf(stderr, "ravelink-patch: running without a display; SIGTERM or SIGINT ends it\n");
    } else {
        session->Server()->SetStatusSource([] {
            return "{\"runFlag\":" + std::to_string(AccelerationRunFlag().load()) +
                   ",\"status\":" + StatusTextsJson(PublishedStatusTexts()) + "}";
        });
        session->Show();
    }
    AfxWinMain();
    session->Stop();
    return 0;
}
