// The operator at the simulated radio: each line typed on standard input
// holding a number in Hz turns the dial, whatever the radio is served on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "civ_sim/civ_radio.h"

namespace varnel::civsim {

class OperatorInput {
 public:
  // Reads what standard input holds and tunes to each whole line, appending
  // the radio's broadcasts to `out`. False at the end of input.
  bool Read(CivRadio& radio, std::vector<std::uint8_t>& out);

 private:
  void Tune(std::string_view text, CivRadio& radio, std::vector<std::uint8_t>& out) const;

  std::string input_;  // a line not yet ended
};

}  // namespace varnel::civsim
