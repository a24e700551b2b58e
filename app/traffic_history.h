// CTrafficHistory: what crossed the line, as the monitor's entries. It reads
// the port's raw record only when someone wants entries (the monitor's log,
// the radio finder), so while nobody looks the line costs no classifying at
// all; entries are numbered from the first one ever made, and the oldest go
// once MAX_ENTRIES are kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "civ/civ.h"
#include "serial/traffic_tap.h"

class CTrafficHistory {
 public:
  static constexpr int MAX_ENTRIES = 100000;

  CTrafficHistory();

  // The record the open ports write into.
  CTrafficRecord& Record() { return m_record; }

  // Window thread. Classifies what the record took in since the last update,
  // and what the no-reply timeout made due by `now`.
  void Update(const TapTime& now);
  // The user cleared the log: every entry and everything recorded go.
  void Clear();

  // Entry numbers: [First(), End()) are kept.
  std::uint64_t First() const { return m_first; }
  std::uint64_t End() const { return m_first + m_entries.size(); }
  const varnel::civ::TrafficEntry& At(std::uint64_t number) const {
    return m_entries[static_cast<std::size_t>(number - m_first)];
  }
  // Entries that went to the bound since the log was last cleared.
  std::uint64_t Dropped() const { return m_first - m_clearedEnd; }
  // When Update next has an entry due without new traffic ("no reply").
  std::optional<std::chrono::steady_clock::time_point> NextDeadline() const {
    return m_classifier.NextDeadline();
  }

 private:
  void Keep(std::vector<varnel::civ::TrafficEntry>& entries);

  CTrafficRecord m_record;
  CTrafficRecord::Cursor m_cursor;
  varnel::civ::TrafficClassifier m_classifier;
  std::deque<varnel::civ::TrafficEntry> m_entries;
  std::uint64_t m_first = 0;
  std::uint64_t m_clearedEnd = 0;  // End() at the last Clear
  std::vector<TappedRun> m_runs;   // reused by every update
};
