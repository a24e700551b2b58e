// What a UART reads when the far end sends at another speed: the garble that a
// radio and a controller set to different baud rates see of each other.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace varnel::civsim {

// Appends the bytes a receiver set to `heardBaud` reads from `sent`, sent back
// to back at `sentBaud`, both 8N1. The receiver is an ordinary UART: a start
// bit begins at a low line (checked again at its middle, so a glitch is no
// start), every bit is sampled at its middle by the receiver's own clock, and a
// byte whose stop bit reads low is a framing error, which a raw terminal
// delivers as 00. Equal speeds (and speeds within a UART's tolerance) read
// `sent` unchanged; nothing is heard at 0 baud (the line hung up).
void AppendReadAtSpeed(std::span<const std::uint8_t> sent, std::uint32_t sentBaud, std::uint32_t heardBaud,
                       std::vector<std::uint8_t>& out);

}  // namespace varnel::civsim
