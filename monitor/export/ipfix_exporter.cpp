/*
 * Drives the encoder and the socket. Export fills the open message and sends it when a record no
 * longer fits, while Flush sends a partly filled one. Both go through Send, which closes the
 * message, waits for the pace and counts the outcome. The encoder exists from a successful Open
 * until Close, and Export and Flush do nothing outside that time.
 */
#include "monitor/export/ipfix_exporter.h"

#include <algorithm>
#include <ctime>
#include <thread>

namespace {

constexpr std::size_t kUdpHeader = 8;
constexpr std::size_t kIpv4Header = 20;
constexpr std::size_t kIpv6Header = 40;

} // namespace

bool IpfixExporter::Open(const Options& options, std::string* error) {
    Close();
    if (!m_sender.Open(options.host, options.port, error))
        return false;
    std::size_t overhead = kUdpHeader + (m_sender.IsIpv6() ? kIpv6Header : kIpv4Header);
    // The default 1400 leaves 1372 bytes over IPv4 and 1352 over IPv6. A path MTU no larger than
    // the headers gives 0, which the encoder raises to its minimum.
    std::size_t room = options.pathMtu > overhead ? options.pathMtu - overhead : 0;
    m_encoder = std::make_unique<IpfixEncoder>(options.observationDomain, room);
    m_records = 0;
    m_messages = 0;
    m_lost = 0;
    m_templatesSent = Now();
    m_rate = options.messagesPerSecond;
    m_tokens = kBurst;
    m_tokensAt = std::chrono::steady_clock::now();
    Send(); // the templates, so the collector knows them before the first record
    return true;
}

void IpfixExporter::Close() {
    if (!m_sender.IsOpen())
        return;
    // Must come before the socket closes, or the held records would be counted as lost.
    Flush();
    m_sender.Close();
    m_encoder.reset();
}

void IpfixExporter::Export(const FlowRecord& record) {
    if (!m_encoder)
        return;
    if (m_encoder->Add(record))
        return;
    Send();
    m_encoder->Add(record); // an empty message always has room for one record
}

void IpfixExporter::Flush() {
    // Without the Pending test, templates that are due would go out alone.
    if (m_encoder && m_encoder->Pending())
        Send();
}

void IpfixExporter::Send() {
    // Read before Finish, which sets it back to 0.
    std::size_t records = m_encoder->Pending();
    auto message = m_encoder->Finish(static_cast<std::uint32_t>(std::time(nullptr)));
    if (message.empty())
        return;
    Pace();
    if (m_sender.Send(message.data(), message.size())) {
        m_messages.fetch_add(1, std::memory_order_relaxed);
        m_records.fetch_add(records, std::memory_order_relaxed);
    } else {
        m_lost.fetch_add(records, std::memory_order_relaxed);
    }
    // The first message after each period carries the templates again.
    auto now = Now();
    if (now - m_templatesSent >= kTemplatePeriod) {
        m_encoder->RequestTemplates();
        m_templatesSent = now;
    }
}

void IpfixExporter::Pace() {
    if (m_rate <= 0)
        return;
    using namespace std::chrono;
    auto now = steady_clock::now();
    // Tokens grow with the time passed, up to kBurst, and each message takes one.
    m_tokens = std::min(kBurst, m_tokens + duration<double>(now - m_tokensAt).count() * m_rate);
    m_tokensAt = now;
    if (m_tokens < 1) {
        // Waits for a few messages' worth at once: a sleep per message would cost more than the wait.
        double wait = (std::min(kBurst, 32.0) - m_tokens) / m_rate;
        std::this_thread::sleep_for(duration<double>(wait));
        auto after = steady_clock::now();
        // Credits the time really slept. At 50000 a second and no tokens left, the wait is 32 /
        // 50000 s = 0.64 ms, and about 31 more messages then go without a sleep.
        m_tokens += duration<double>(after - m_tokensAt).count() * m_rate;
        m_tokensAt = after;
    }
    m_tokens -= 1;
}
