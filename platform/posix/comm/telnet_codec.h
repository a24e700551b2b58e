// Telnet framing of a network serial port's byte stream: data bytes with IAC
// (255) doubled, option negotiation (WILL/WONT/DO/DONT) and sub-negotiations
// (IAC SB option ... IAC SE). Pure: no sockets, so that it can be tested and
// fuzzed byte by byte.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "api/win32_base.h"

namespace varnel::posix::telnet {

constexpr BYTE kSe = 240;
constexpr BYTE kSb = 250;
constexpr BYTE kWill = 251;
constexpr BYTE kWont = 252;
constexpr BYTE kDo = 253;
constexpr BYTE kDont = 254;
constexpr BYTE kIac = 255;

constexpr BYTE kBinaryOption = 0;
constexpr BYTE kSuppressGoAheadOption = 3;
constexpr BYTE kComPortOption = 44;

// IAC doubled. Without binary transmission a Telnet peer reads a bare CR as
// the start of a line end, so `lineEndsAsText` sends each CR as CR NUL.
void AppendEscaped(std::vector<BYTE>& out, std::span<const BYTE> data, bool lineEndsAsText = false);
void AppendNegotiation(std::vector<BYTE>& out, BYTE verb, BYTE option);
void AppendSubnegotiation(std::vector<BYTE>& out, BYTE option, std::span<const BYTE> body);

class Decoder {
 public:
  class Handler {
   public:
    virtual void OnNegotiation(BYTE verb, BYTE option) = 0;
    virtual void OnSubnegotiation(BYTE option, std::span<const BYTE> body) = 0;

   protected:
    ~Handler() = default;
  };

  // Decodes received bytes in place, in any split: the data bytes are moved to
  // the front and counted in the result; commands go to `handler`.
  std::size_t Decode(BYTE* bytes, std::size_t size, Handler& handler);

  // Until the peer sends in binary it sends CR as CR NUL: the NUL is dropped.
  // May change between two bytes, from the handler.
  void SetPeerSendsBinary(bool binary) { peerSendsBinary_ = binary; }

 private:
  // A sub-negotiation longer than any Varnel reads is cut here rather than
  // grown without end.
  static constexpr std::size_t kLongestSubnegotiation = 64;
  enum class State { kData, kCommand, kOption, kSubOption, kSubBody, kSubCommand };
  State state_ = State::kData;
  BYTE verb_ = 0;
  BYTE subOption_ = 0;
  bool peerSendsBinary_ = false;
  bool afterCr_ = false;
  std::vector<BYTE> subBody_;
};

// Which options are on, for each side. Each side of an option is off, asked
// for, or on; a request is sent only to change a state and an answer only to
// a change the other side asked for, so that two peers never answer each
// other's answers, and a refused request simply ends as off.
class Options {
 public:
  enum class State { kOff, kAsked, kOn };

  // The options Varnel will enable on its own side (WILL) and on the server's (DO).
  Options(std::span<const BYTE> ours, std::span<const BYTE> theirs);

  // Asks for `option` on our side (kWill) or on the server's (kDo).
  void Ask(BYTE verb, BYTE option, std::vector<BYTE>& out);
  // Takes the server's WILL/WONT/DO/DONT, appending any answer to `out`.
  void Receive(BYTE verb, BYTE option, std::vector<BYTE>& out);

  State Ours(BYTE option) const { return ours_[option]; }
  State Theirs(BYTE option) const { return theirs_[option]; }

 private:
  bool acceptedOurs_[256] = {};
  bool acceptedTheirs_[256] = {};
  State ours_[256] = {};
  State theirs_[256] = {};
};

}  // namespace varnel::posix::telnet
