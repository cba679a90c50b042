#include "monitor/export/ipfix_exporter.h"

#include <ctime>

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
    std::size_t room = options.pathMtu > overhead ? options.pathMtu - overhead : 0;
    m_encoder = std::make_unique<IpfixEncoder>(options.observationDomain, room);
    m_records = 0;
    m_messages = 0;
    m_lost = 0;
    m_templatesSent = Now();
    Send(); // the templates, so the collector knows them before the first record
    return true;
}

void IpfixExporter::Close() {
    if (!m_sender.IsOpen())
        return;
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
    if (m_encoder && m_encoder->Pending())
        Send();
}

void IpfixExporter::Send() {
    std::size_t records = m_encoder->Pending();
    auto message = m_encoder->Finish(static_cast<std::uint32_t>(std::time(nullptr)));
    if (message.empty())
        return;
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
