// The bytes of the CI-V line that every part of the system names: the frame's
// preamble, end and reply codes, the two addresses that are no radio's, and the
// read-ID command with which a radio says which model it is.
//     FE FE <to> <from> <command> [sub-command] [data...] FD
#pragma once

#include <cstdint>

inline constexpr std::uint8_t FRAME_PREAMBLE = 0xFE;  // sent twice, or more to wake a radio
inline constexpr std::uint8_t FRAME_END = 0xFD;
// In the command position of a radio's reply: it carried out the command, or not.
inline constexpr std::uint8_t FRAME_OK = 0xFB;
inline constexpr std::uint8_t FRAME_NG = 0xFA;
// Sent on a shared bus by a station that hears two talking at once; it cuts
// off the frame it lands in.
inline constexpr std::uint8_t FRAME_JAM = 0xFC;

// The controller (this program) speaks as E0; a frame to 00 is for every radio
// on the bus, and a radio's transceive broadcasts go to 00 too.
inline constexpr std::uint8_t CIV_CONTROLLER_ADDRESS = 0xE0;
inline constexpr std::uint8_t CIV_BROADCAST_ADDRESS = 0x00;

// Read ID (19 00): the radio answers 19 00 <its model's ID byte>.
inline constexpr std::uint8_t CIV_READ_ID_COMMAND = 0x19;
inline constexpr std::uint8_t CIV_READ_ID_SUB_COMMAND = 0x00;
