// The flow exporter: flow records as IPFIX over UDP to one collector. Records are gathered into messages
// that stay under the path MTU; a message goes when it is full or at Flush. Templates go in the first
// message and again on a period, as UDP collectors need.
#pragma once

#include "monitor/export/flow_record.h"
#include "monitor/export/ipfix_encoder.h"
#include "monitor/export/udp_sender.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class IpfixExporter : public FlowSink {
public:
    static constexpr std::uint16_t kDefaultPort = 4739;
    static constexpr std::size_t kDefaultPathMtu = 1400;
    static constexpr std::chrono::seconds kTemplatePeriod{60};

    struct Options {
        std::string host;
        std::uint16_t port = kDefaultPort;
        std::uint32_t observationDomain = 0;
        std::size_t pathMtu = kDefaultPathMtu; // IP packet size the messages fit in
        // After a burst of kBurst messages, at most this many a second (0: no limit), so that the flush
        // of a large table does not overrun the collector's socket buffer; the caller waits meanwhile.
        double messagesPerSecond = kDefaultMessagesPerSecond;
    };
    static constexpr double kDefaultMessagesPerSecond = 50000; // 70 MB/s: under a gigabit link
    static constexpr double kBurst = 128;

    IpfixExporter() = default;
    ~IpfixExporter() override { Close(); }

    // Opens the socket and sends the templates; false with a message when it cannot. The counters start
    // again from 0.
    bool Open(const Options& options, std::string* error);
    // Sends what is held back, then closes. The counters keep their values.
    void Close();
    bool IsOpen() const { return m_sender.IsOpen(); }
    const std::string& Collector() const { return m_sender.Peer(); }

    void Export(const FlowRecord& record) override;
    void Flush() override;

    // Any thread.
    std::uint64_t Records() const { return m_records.load(std::memory_order_relaxed); }
    std::uint64_t Messages() const { return m_messages.load(std::memory_order_relaxed); }
    std::uint64_t Lost() const { return m_lost.load(std::memory_order_relaxed); }

    // Tests drive the clock of the template period; null restores the steady clock.
    void SetClock(std::chrono::steady_clock::time_point (*clock)()) { m_clock = clock; }

private:
    void Send();
    void Pace();
    std::chrono::steady_clock::time_point Now() const {
        return m_clock ? m_clock() : std::chrono::steady_clock::now();
    }

    UdpSender m_sender;
    std::unique_ptr<IpfixEncoder> m_encoder;
    std::chrono::steady_clock::time_point m_templatesSent{};
    std::chrono::steady_clock::time_point (*m_clock)() = nullptr;
    double m_rate = 0;
    double m_tokens = 0;
    std::chrono::steady_clock::time_point m_tokensAt{};
    std::atomic<std::uint64_t> m_records{0};  // data records in messages that went out
    std::atomic<std::uint64_t> m_messages{0}; // messages that went out
    std::atomic<std::uint64_t> m_lost{0};     // records in messages the socket refused
};
