// The radio behind the simulated transceiver: what an Icom-style transceiver
// does with the CI-V frames it hears, as bytes in and bytes out.
//
// Commands answered (all others get FA, as a radio refuses what it does not
// know):
//   00 f f f f f   set frequency (transceive form: never acknowledged)
//   01 m [f]       set mode      (transceive form: never acknowledged)
//   03             read frequency  -> 03 + 5 bytes BCD, least significant first
//   04             read mode       -> 04 <mode> <filter>
//   05 f f f f f   set frequency   -> FB, or FA for bad BCD / out of range
//   06 m [f]       set mode        -> FB, or FA for an unknown mode or filter
//   07 [00|01|A0|B0]  VFO mode, select A / B, A=B, exchange A/B -> FB or FA
//   0F [00|01]     read split -> 0F <00 off | 01 on>; set it -> FB
//   14 02 / 14 0A [level]  read RF gain / RF power -> 14 xx <2-byte BCD
//                  0000-0255, most significant first>; set it -> FB
//   15 02 / 15 12  read the S-meter (S9, 0120, while receiving) / the SWR
//                  meter (0048, about 1.5, while transmitting)
//   1C 00 [00|01]  read PTT -> 1C 00 <00 receive | 01 transmit>; set it -> FB
//   19 00          read ID -> 19 00 <model ID> (the model's default address,
//                  whatever address the radio is set to)
//   25 v [f...]    read / set the frequency of the selected (v=00) or the
//                  other (v=01) VFO, as an IC-7300 does
//   26 v [m d f]   read / set mode, data mode and filter of that VFO
// so that every read the monitor's "Comando" list names gets a plausible
// answer. Frames addressed to the radio or to 00 are served; replies go back to the
// sender with the addresses swapped.
//
// A radio set to a fixed speed (`baud`) answers in clear only while the
// controller's side of the line runs at that speed; at any other speed the
// controller reads its answers as a UART at the wrong speed does, garbled
// (the echo of a shared bus is the controller's own signal and stays clear).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "civ_sim/civ_frame_parser.h"

namespace varnel::civsim {

inline constexpr std::uint8_t kDefaultRadioAddress = 0x94;  // IC-7300
inline constexpr std::uint64_t kDefaultFrequencyHz = 14074000;
// The receive coverage of an IC-7300; a set command outside it is refused.
inline constexpr std::uint64_t kLowestFrequencyHz = 30000;
inline constexpr std::uint64_t kHighestFrequencyHz = 74800000;

enum class Mode : std::uint8_t {
  kLsb = 0x00,
  kUsb = 0x01,
  kAm = 0x02,
  kCw = 0x03,
  kRtty = 0x04,
  kFm = 0x05,
  kCwReverse = 0x07,
  kRttyReverse = 0x08,
};

struct RadioSettings {
  std::uint8_t address = kDefaultRadioAddress;
  std::uint8_t modelId = kDefaultRadioAddress;  // answered to read ID; IC-7300
  std::optional<std::uint32_t> baud = {};       // the radio's speed; any speed when absent
  bool echo = false;                            // return every frame heard first, as a shared bus does
  bool transceive = false;                      // broadcast frequency and mode changes to 00
  std::uint64_t frequencyHz = kDefaultFrequencyHz;
};

struct VfoState {
  std::uint64_t frequencyHz = kDefaultFrequencyHz;
  Mode mode = Mode::kUsb;
  std::uint8_t filter = 1;  // FIL1..FIL3
  bool dataMode = false;
};

class CivRadio {
 public:
  explicit CivRadio(const RadioSettings& settings);

  // Takes bytes heard on the line and appends what the radio sends back.
  void Receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

  // The operator turns the dial: with transceive on, the change is broadcast.
  // Returns false (and changes nothing) when the frequency is out of range.
  bool TuneByOperator(std::uint64_t frequencyHz, std::vector<std::uint8_t>& out);

  // The speed the controller set its side of the line to, when known.
  void SetLineSpeed(std::optional<std::uint32_t> baud) { lineBaud_ = baud; }

  // Puts bytes of the radio's own on the line: as they are while the line
  // runs at the radio's speed, garbled otherwise. A garbled run never holds
  // FD, so the controller never takes any of it for a frame.
  void Transmit(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) const;

  std::uint8_t address() const { return settings_.address; }
  const VfoState& current() const { return vfos_[selected_]; }
  int selectedVfo() const { return selected_; }  // 0 = A, 1 = B
  const VfoState& vfo(int index) const { return vfos_.at(index); }

 private:
  enum class Outcome { kAccepted, kRefused, kAnswered, kUnacknowledged };

  void HandleFrame(const CivFrame& frame, std::vector<std::uint8_t>& out);
  Outcome Execute(const CivFrame& frame, std::vector<std::uint8_t>& out);
  // The VFO a 25/26 command names: 00 the selected one, 01 the other.
  VfoState* VfoBySelector(std::uint8_t selector);
  Outcome VfoFrequency(const CivFrame& frame, std::vector<std::uint8_t>& out);
  Outcome VfoMode(const CivFrame& frame, std::vector<std::uint8_t>& out);
  Outcome Split(const CivFrame& frame, std::vector<std::uint8_t>& out);
  Outcome Level(const CivFrame& frame, std::vector<std::uint8_t>& out);
  Outcome Meter(const CivFrame& frame, std::vector<std::uint8_t>& out);
  Outcome Ptt(const CivFrame& frame, std::vector<std::uint8_t>& out);
  // Answers a read of a one-byte switch (0F, 1C 00): `head` and its state.
  void SendSwitch(const CivFrame& frame, std::span<const std::uint8_t> head, bool on,
                  std::vector<std::uint8_t>& out) const;
  // Answers a level or meter read: `command`, `subCommand` and the value.
  void SendLevel(const CivFrame& frame, std::uint8_t command, std::uint8_t subCommand, unsigned value,
                 std::vector<std::uint8_t>& out) const;
  static bool SetFrequency(VfoState& vfo, std::span<const std::uint8_t> bcd);
  // `modeAndFilter` as 01/06 carry it: the mode, then optionally the filter.
  static bool SetMode(VfoState& vfo, std::span<const std::uint8_t> modeAndFilter);
  static bool SetMode(VfoState& vfo, std::uint8_t mode, bool dataMode, std::uint8_t filter);
  bool SelectVfo(std::span<const std::uint8_t> subCommand);
  void BroadcastChanges(const VfoState& before, std::vector<std::uint8_t>& out) const;
  void Send(std::uint8_t to, std::span<const std::uint8_t> body, std::vector<std::uint8_t>& out) const;

  RadioSettings settings_;
  CivFrameParser parser_;
  std::array<VfoState, 2> vfos_;
  int selected_ = 0;
  bool split_ = false;
  bool transmitting_ = false;
  unsigned rfGain_ = 255;   // 0..255: fully open, as radios leave the factory
  unsigned rfPower_ = 128;  // 0..255: half power
  std::optional<std::uint32_t> lineBaud_;
};

// 5 bytes of BCD, least significant pair first (14.074 MHz -> 00 40 07 14 00).
std::array<std::uint8_t, 5> FrequencyToBcd(std::uint64_t frequencyHz);
// Nothing for a wrong length or a digit above 9.
std::optional<std::uint64_t> FrequencyFromBcd(std::span<const std::uint8_t> bcd);

}  // namespace varnel::civsim
