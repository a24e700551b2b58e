/*
 * Builds outgoing Telnet bytes by appending to a caller's vector, and reads incoming ones with a
 * state machine whose state lives in the Decoder between calls, so a command split across two
 * receives is still read whole. Decode hands each negotiation to its Handler, which can pass it to
 * Options::Receive; that call appends any reply to the outgoing bytes.
 */
#include "comm/telnet_codec.h"

namespace varnel::posix::telnet {
namespace {

constexpr BYTE kCr = 0x0D;

}  // namespace

void AppendEscaped(std::vector<BYTE>& out, std::span<const BYTE> data, bool lineEndsAsText) {
  // A lower bound only: each doubled IAC or added NUL may still grow the vector.
  out.reserve(out.size() + data.size());
  for (const BYTE b : data) {
    out.push_back(b);
    if (b == kIac) out.push_back(kIac);
    if (b == kCr && lineEndsAsText) out.push_back(0);
  }
}

void AppendNegotiation(std::vector<BYTE>& out, BYTE verb, BYTE option) {
  out.insert(out.end(), {kIac, verb, option});
}

void AppendSubnegotiation(std::vector<BYTE>& out, BYTE option, std::span<const BYTE> body) {
  out.insert(out.end(), {kIac, kSb, option});
  // Escaping the body keeps a 255 inside a value from being read as the IAC that ends the
  // sub-negotiation.
  AppendEscaped(out, body);
  out.insert(out.end(), {kIac, kSe});
}

// Writes go to index `data`, which never passes `i`, so decoding in place overwrites only bytes
// already read. Example: FF FF 41 gives FF then 41 at the front and returns 2.
std::size_t Decoder::Decode(BYTE* bytes, std::size_t size, Handler& handler) {
  std::size_t data = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const BYTE b = bytes[i];
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kCommand;
        } else if (!(b == 0 && afterCr_ && !peerSendsBinary_)) {
          bytes[data++] = b;
        }
        afterCr_ = b == kCr;
        break;
      case State::kCommand:
        state_ = State::kData;
        if (b == kIac) {
          bytes[data++] = b;
        } else if (b >= kWill) {
          verb_ = b;
          state_ = State::kOption;
        } else if (b == kSb) {
          state_ = State::kSubOption;
        }
        // Any other command (NOP, GA, a stray SE, ...) carries nothing for a serial line.
        break;
      case State::kOption:
        state_ = State::kData;
        handler.OnNegotiation(verb_, b);
        break;
      case State::kSubOption:
        subOption_ = b;
        subBody_.clear();
        state_ = State::kSubBody;
        break;
      case State::kSubBody:
        if (b == kIac)
          state_ = State::kSubCommand;
        else if (subBody_.size() < kLongestSubnegotiation)
          subBody_.push_back(b);
        break;
      case State::kSubCommand:
        if (b == kIac) {
          // A doubled IAC inside the body stands for one 255 byte.
          if (subBody_.size() < kLongestSubnegotiation) subBody_.push_back(b);
          state_ = State::kSubBody;
        } else if (b == kSe) {
          state_ = State::kData;
          handler.OnSubnegotiation(subOption_, subBody_);
        } else {
          // IAC and anything but SE or IAC inside a sub-negotiation: the peer
          // lost its framing; drop what was gathered and read on as data.
          state_ = State::kData;
        }
        break;
    }
  }
  return data;
}

Options::Options(std::span<const BYTE> ours, std::span<const BYTE> theirs) {
  // Any option not listed here is refused when the server asks for it.
  for (const BYTE option : ours) acceptedOurs_[option] = true;
  for (const BYTE option : theirs) acceptedTheirs_[option] = true;
}

void Options::Ask(BYTE verb, BYTE option, std::vector<BYTE>& out) {
  State& state = verb == kWill ? ours_[option] : theirs_[option];
  // Asks only from off, so a pending or enabled option is never asked for twice.
  if (state != State::kOff) return;
  state = State::kAsked;
  AppendNegotiation(out, verb, option);
}

void Options::Receive(BYTE verb, BYTE option, std::vector<BYTE>& out) {
  // WILL/WONT speak of the server's side, DO/DONT of ours.
  const bool aboutTheirs = verb == kWill || verb == kWont;
  const bool enable = verb == kWill || verb == kDo;
  State& state = aboutTheirs ? theirs_[option] : ours_[option];
  const bool accepted = aboutTheirs ? acceptedTheirs_[option] : acceptedOurs_[option];
  const BYTE yes = aboutTheirs ? kDo : kWill;
  const BYTE no = aboutTheirs ? kDont : kWont;
  if (enable) {
    if (state == State::kAsked) {
      state = State::kOn;  // the answer to our request
    } else if (state == State::kOff) {
      // An unasked request is answered once, with yes if accepted and no otherwise.
      state = accepted ? State::kOn : State::kOff;
      AppendNegotiation(out, accepted ? yes : no, option);
    }
  } else {
    if (state == State::kOn) AppendNegotiation(out, no, option);  // confirms the change
    state = State::kOff;                                          // a refusal of our request needs no answer
  }
}

}  // namespace varnel::posix::telnet
