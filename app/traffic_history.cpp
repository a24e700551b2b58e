#include "app/traffic_history.h"

#include <span>

CTrafficHistory::CTrafficHistory() = default;

void CTrafficHistory::Update(const TapTime& now) {
  m_runs.clear();
  // Frames the record let go before they were read are entries that went
  // unseen, newer than every entry kept: those are beyond the bound too.
  if (const std::uint64_t lost = m_record.Take(m_cursor, m_runs); lost != 0) {
    m_first = End() + lost;
    m_entries.clear();
  }
  std::vector<varnel::civ::TrafficEntry> entries;
  for (const TappedRun& run : m_runs) {
    const std::span<const std::uint8_t> bytes(run.bytes.data(), run.bytes.size());
    // What waited for the timeout before this run came is due first.
    m_classifier.TimePassed(run.time.at, run.time.wallMs, entries);
    switch (run.kind) {
      case TappedRun::Kind::kRead:
        m_classifier.Received(bytes, run.time.at, run.time.wallMs, entries);
        break;
      case TappedRun::Kind::kWritten:
        m_classifier.Written(bytes, run.time.at, run.time.wallMs, entries);
        break;
      case TappedRun::Kind::kLineClosed:
        m_classifier.LineClosed(entries);
        break;
    }
  }
  m_classifier.TimePassed(now.at, now.wallMs, entries);
  Keep(entries);
}

void CTrafficHistory::Clear() {
  m_record.Clear(m_cursor);
  m_first = End();
  m_clearedEnd = m_first;
  m_entries.clear();
}

void CTrafficHistory::Keep(std::vector<varnel::civ::TrafficEntry>& entries) {
  for (varnel::civ::TrafficEntry& entry : entries) m_entries.push_back(std::move(entry));
  while (m_entries.size() > static_cast<std::size_t>(MAX_ENTRIES)) {
    m_entries.pop_front();
    ++m_first;
  }
}
