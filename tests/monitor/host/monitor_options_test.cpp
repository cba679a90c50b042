/*
 * Checks how ParseMonitorOptions turns a command line into a result, a filled MonitorOptions and a
 * message, without starting the monitor. Parse builds the argc and argv that a real main would
 * get, and both tests go through it. Accepted compares the parsed values and the defaults, while
 * Refused runs a table of bad lines that must each end in an error.
 */
#include "monitor/host/monitor_options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Result = platform::CommandLine::Result;

platform::CommandLine::Result Parse(const std::vector<const char*>& args, MonitorOptions* options,
                                    std::string* message) {
    // Owns writable copies of the literals, because argv holds char*, and supplies the program
    // name as argv[0].
    std::vector<std::string> storage{"ravelink-monitor"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once storage is complete; a later insertion could move the strings
    // and leave them dangling.
    for (std::string& s : storage)
        argv.push_back(s.data());
    // The closing null is not counted: {"--adapter=eth0"} gives an argc of 2 and three pointers.
    argv.push_back(nullptr);
    return ParseMonitorOptions(static_cast<int>(storage.size()), argv.data(), options, message);
}

TEST(MonitorOptions, Accepted) {
    MonitorOptions o;
    std::string message;
    // Mixes values given as the next argument with one joined by an equals sign, and has -1 taken
    // as a value although it begins with a dash.
    ASSERT_EQ(
        Parse({"--adapter", "file:/tmp/a b.pcapng", "--print-table", "--log=out.txt", "--log-type", "-1",
               "--log-limit", "0", "--duration", "1.5", "--data-dir", "/tmp/d", "--export", "[::1]:4739"},
              &o, &message),
        Result::Run)
        << message;
    EXPECT_EQ(o.adapter, "file:/tmp/a b.pcapng");
    EXPECT_TRUE(o.printTable);
    EXPECT_EQ(o.logPath, "out.txt");
    EXPECT_EQ(o.logType, -1);
    EXPECT_EQ(o.logLimit, 0);
    // Given in seconds, kept in milliseconds: 1.5 * 1000.
    EXPECT_EQ(o.durationMs, 1500u);
    EXPECT_EQ(o.dataDir, "/tmp/d");
    EXPECT_EQ(o.exportTo, "[::1]:4739");

    // A line with just an adapter shows the defaults of the rest.
    MonitorOptions d;
    ASSERT_EQ(Parse({"--adapter=eth0"}, &d, &message), Result::Run);
    EXPECT_EQ(d.adapter, "eth0");
    EXPECT_FALSE(d.printTable);
    EXPECT_TRUE(d.logPath.empty());
    EXPECT_EQ(d.logType, 0);
    EXPECT_EQ(d.logLimit, 0x7FFFFFFF);
    EXPECT_EQ(d.durationMs, 0u);
    EXPECT_TRUE(d.exportTo.empty());
    EXPECT_FALSE(d.ipv6);
    EXPECT_FALSE(d.programs);
    EXPECT_FALSE(d.dnsNames);

    MonitorOptions six;
    ASSERT_EQ(Parse({"--adapter=eth0", "--ipv6", "--programs", "--dns-names"}, &six, &message), Result::Run);
    EXPECT_TRUE(six.ipv6);
    EXPECT_TRUE(six.programs);
    EXPECT_TRUE(six.dnsNames);

    // Listing needs no adapter, unlike --print-table, which is refused without one below.
    MonitorOptions l;
    EXPECT_EQ(Parse({"--list-adapters"}, &l, &message), Result::Run);
    EXPECT_TRUE(l.listAdapters);
    EXPECT_EQ(Parse({"--help"}, &l, &message), Result::Help);
    EXPECT_NE(message.find("--adapter file:PATH"), std::string::npos);
}

TEST(MonitorOptions, Refused) {
    // Several sit just past a rule: 99999 is above the largest port, 3000000000 above the
    // 2147483647 a 32-bit int holds, and switches such as --ipv6 take no value.
    const std::vector<std::vector<const char*>> cases = {
        {"--display=none"},
        {"--print-table"},
        {"--display=tty"},
        {"--listen", "localhost"},
        {"--listen", "127.0.0.1:99999"},
        {"--adapter"},
        {"--adapter", ""},
        {"--adapter", "eth0", "--log-type", "x"},
        {"--adapter", "eth0", "--log-type", "99999999999"},
        {"--adapter", "eth0", "--log-limit", "-1"},
        {"--adapter", "eth0", "--log-limit", "3000000000"},
        {"--adapter", "eth0", "--duration", "0"},
        {"--adapter", "eth0", "--duration", "soon"},
        {"--adapter", "eth0", "--duration", "nan"},
        {"--adapter", "eth0", "--log"},
        {"--adapter", "eth0", "--print-table=1"},
        {"--adapter", "eth0", "--ipv6=1"},
        {"--adapter", "eth0", "--programs=yes"},
        {"--adapter", "eth0", "--dns-names=1"},
        {"--adapter", "eth0", "--frobnicate"},
        {"--adapter", "eth0", "--export"},
        {"--adapter", "eth0", "--export", "127.0.0.1"},
        {"--adapter", "eth0", "--export", "::1:4739"},
    };
    for (const auto& args : cases) {
        MonitorOptions o;
        std::string message;
        EXPECT_EQ(Parse(args, &o, &message), Result::Error) << (args.empty() ? "(none)" : args.back());
        // rfind from position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(message.rfind("ravelink-monitor: ", 0), 0u) << message;
    }
}

} // namespace
