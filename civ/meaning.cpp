// The tables of models and commands, and the texts made from them.
#include <algorithm>
#include <array>
#include <string>

#include "civ/civ.h"
#include "civ/frame_parts.h"
#include "civ/text.h"
#include "frame/civ_bytes.h"

namespace varnel::civ {

namespace {

struct Model {
  std::uint8_t id;  // its default CI-V address, and the byte it answers read-ID with
  std::string_view name;
};

// Looked up by a linear search on id. Each id appears once, and an address missing here, such as
// 5Ch, is shown as bare hex.
constexpr std::array kModels = {
    Model{0x94, "IC-7300"},  Model{0xB6, "IC-7300MK2"}, Model{0xA4, "IC-705"},      Model{0xA2, "IC-9700"},
    Model{0x98, "IC-7610"},  Model{0x8E, "IC-7851"},    Model{0xB2, "IC-7760"},     Model{0xAC, "IC-905"},
    Model{0x96, "IC-R8600"}, Model{0x88, "IC-7100"},    Model{0x7A, "IC-7600"},     Model{0x7C, "IC-9100"},
    Model{0x76, "IC-7200"},  Model{0x70, "IC-7000"},    Model{0x58, "IC-706MkIIG"}, Model{0x5E, "IC-718"},
    Model{0x8C, "ID-5100"},
};

// How the data after the command (and sub-command) reads.
enum class Encoding {
  kNone,        // no data
  kFrequency,   // 5 bytes of BCD (6 above 10 GHz), least significant first, 1 Hz units
  kMode,        // mode [filter]
  kVfoMode,     // mode, data flag, filter (26 xx)
  kDataMode,    // data flag [filter] (1A 06)
  kChoice,      // one byte from the entry's list
  kSwitch,      // one byte: 00 off, 01 on, anything else its value
  kByte,        // one byte, shown in hex
  kAttenuator,  // 00 off, else dB in BCD
  kLevel,       // 2 bytes of BCD, 0000-0255, most significant first
  kModelId,     // the model's ID byte
  kMenu,        // 2-byte item number [value bytes]
  kHex,         // anything, shown in hex
};

struct Choice {
  std::uint8_t value;
  std::string_view text;
};

// A byte that is in none of these lists is shown by the kChoice case as its two hex digits.
constexpr std::array kVfoChoices = {Choice{0x00, "A"},           Choice{0x01, "B"},    Choice{0xA0, "A=B"},
                                    Choice{0xB0, "scambio A/B"}, Choice{0xD0, "main"}, Choice{0xD1, "sub"}};
constexpr std::array kSplitChoices = {Choice{0x00, "off"}, Choice{0x01, "on"}};
constexpr std::array kSquelchChoices = {Choice{0x00, "chiuso"}, Choice{0x01, "aperto"}};
constexpr std::array kPttChoices = {Choice{0x00, "ricezione"}, Choice{0x01, "trasmissione"}};

// ModeText names only these values; any other, such as 09, reads "sconosciuto 09".
constexpr std::array kModes = {Choice{0x00, "LSB"}, Choice{0x01, "USB"},  Choice{0x02, "AM"},
                               Choice{0x03, "CW"},  Choice{0x04, "RTTY"}, Choice{0x05, "FM"},
                               Choice{0x06, "WFM"}, Choice{0x07, "CW-R"}, Choice{0x08, "RTTY-R"},
                               Choice{0x17, "DV"},  Choice{0x22, "DD"}};

// When subCommand is set, it must equal the first data byte for the entry to match, and it is cut
// from the data before decoding.
struct Command {
  std::uint8_t command;
  std::optional<std::uint8_t> subCommand;
  std::string_view request;  // the text without data; empty when data is required
  std::string_view name;     // put before the value
  Encoding encoding;
  std::span<const Choice> choices = {};
};

// FrameText scans these entries in order and takes the first match. An entry without a sub-command
// matches any data for its code.
constexpr std::array kCommands = {
    // 00 and 01 are the transceive broadcasts of the same values.
    Command{0x00, {}, "", "frequenza", Encoding::kFrequency},
    Command{0x01, {}, "", "modo", Encoding::kMode},
    Command{0x03, {}, "leggi frequenza", "frequenza", Encoding::kFrequency},
    Command{0x04, {}, "leggi modo", "modo", Encoding::kMode},
    Command{0x05, {}, "", "imposta frequenza", Encoding::kFrequency},
    Command{0x06, {}, "", "imposta modo", Encoding::kMode},
    Command{0x07, {}, "modo VFO", "VFO", Encoding::kChoice, kVfoChoices},
    Command{0x0F, {}, "leggi split", "split", Encoding::kChoice, kSplitChoices},
    Command{0x11, {}, "leggi attenuatore", "attenuatore", Encoding::kAttenuator},
    Command{0x14, 0x01, "leggi livello AF", "livello AF", Encoding::kLevel},
    Command{0x14, 0x02, "leggi livello RF", "livello RF", Encoding::kLevel},
    Command{0x14, 0x03, "leggi livello squelch", "livello squelch", Encoding::kLevel},
    Command{0x14, 0x0A, "leggi potenza RF", "potenza RF", Encoding::kLevel},
    Command{0x15, 0x01, "leggi stato squelch", "squelch", Encoding::kChoice, kSquelchChoices},
    Command{0x15, 0x02, "leggi S-meter", "S-meter", Encoding::kLevel},
    Command{0x15, 0x11, "leggi misura potenza", "misura potenza", Encoding::kLevel},
    Command{0x15, 0x12, "leggi SWR", "SWR", Encoding::kLevel},
    Command{0x15, 0x13, "leggi ALC", "ALC", Encoding::kLevel},
    Command{0x16, 0x02, "leggi preamplificatore", "preamplificatore", Encoding::kSwitch},
    Command{0x16, 0x12, "leggi AGC", "AGC", Encoding::kByte},
    Command{0x16, 0x22, "leggi noise blanker", "noise blanker", Encoding::kSwitch},
    Command{0x16, 0x40, "leggi riduzione rumore", "riduzione rumore", Encoding::kSwitch},
    Command{0x18, 0x00, "spegnimento", "spegnimento", Encoding::kNone},
    Command{0x18, 0x01, "accensione", "accensione", Encoding::kNone},
    Command{CIV_READ_ID_COMMAND, CIV_READ_ID_SUB_COMMAND, "leggi ID", "ID:", Encoding::kModelId},
    Command{0x1A, 0x00, "", "memoria", Encoding::kHex},
    Command{0x1A, 0x01, "", "band stack", Encoding::kHex},
    Command{0x1A, 0x03, "leggi larghezza filtro", "larghezza filtro", Encoding::kByte},
    Command{0x1A, 0x05, "", "menu", Encoding::kMenu},
    Command{0x1A, 0x06, "leggi modo dati", "modo dati", Encoding::kDataMode},
    Command{0x1C, 0x00, "leggi PTT", "PTT", Encoding::kChoice, kPttChoices},
    Command{0x25, 0x00, "leggi frequenza VFO selezionato", "frequenza VFO selezionato", Encoding::kFrequency},
    Command{0x25, 0x01, "leggi frequenza VFO non selezionato", "frequenza VFO non selezionato",
            Encoding::kFrequency},
    Command{0x26, 0x00, "leggi modo VFO selezionato", "modo VFO selezionato", Encoding::kVfoMode},
    Command{0x26, 0x01, "leggi modo VFO non selezionato", "modo VFO non selezionato", Encoding::kVfoMode},
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Two upper-case digits with no space: 0x2F gives "2F".
std::string HexByte(std::uint8_t byte) { return {kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]}; }

// One BCD byte as a number from 0 to 99: 0x42 gives 42, while 0x4A gives nothing because its low
// nibble is above 9.
std::optional<unsigned> FromBcdPair(std::uint8_t pair) {
  const unsigned tens = pair >> 4;
  const unsigned units = pair & 0x0F;
  if (tens > 9 || units > 9) return std::nullopt;
  return tens * 10 + units;
}

// The digits of BCD bytes taken most significant first; nothing for a nibble
// above 9.
std::optional<std::uint64_t> BcdValue(std::span<const std::uint8_t> mostSignificantFirst) {
  // Each byte adds two decimal digits. Bytes 01 40 give 1, then 1*100+40 = 140. An empty span
  // gives 0. The callers pass at most six bytes, which is twelve digits.
  std::uint64_t value = 0;
  for (std::uint8_t pair : mostSignificantFirst) {
    const auto digits = FromBcdPair(pair);
    if (!digits) return std::nullopt;
    value = value * 100 + *digits;
  }
  return value;
}

std::string ZeroPadded(std::uint64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  // The text is padded but never cut: 7 at width 3 gives "007", and 12345 at width 4 stays
  // "12345".
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

// A problem with the data, said after the command's name.
std::string Problem(const Command& command, std::string_view what, std::span<const std::uint8_t> data) {
  std::string text = std::string(command.name);
  // This drops the colon of a name like "ID:", so the text reads "ID: ..." rather than "ID:: ...".
  if (text.ends_with(':')) text.pop_back();
  text += ": ";
  text += what;
  // The hex follows only when there is data; "dati mancanti" comes with none.
  if (!data.empty()) text += Concat({" (", HexText(data), ")"});
  return text;
}

std::string WrongLength(const Command& command, std::span<const std::uint8_t> data) {
  return Problem(command, "lunghezza dei dati errata", data);
}

std::string BadBcd(const Command& command, std::span<const std::uint8_t> data) {
  return Problem(command, "BCD non valido", data);
}

std::optional<std::string_view> ChoiceText(std::span<const Choice> choices, std::uint8_t value) {
  const auto found = std::ranges::find(choices, value, &Choice::value);
  if (found == choices.end()) return std::nullopt;
  return found->text;
}

std::string ModeText(std::uint8_t mode) {
  const auto name = ChoiceText(kModes, mode);
  return name ? std::string(*name) : Concat({"sconosciuto ", HexByte(mode)});
}

std::string FilterText(std::uint8_t filter) {
  // Only filters 1 to 3 are named; 05 reads "filtro sconosciuto 05".
  return filter >= 1 && filter <= 3 ? Concat({"filtro ", std::to_string(filter)})
                                    : Concat({"filtro sconosciuto ", HexByte(filter)});
}

// 00 gives "off", 01 gives "on", and any other byte gives its hex, so 05 reads "05".
std::string OnOff(std::uint8_t flag) { return flag == 0 ? "off" : flag == 1 ? "on" : HexByte(flag); }

// "14.074.000 MHz": megahertz, then kilohertz and hertz in groups of three;
// above 10 GHz the megahertz simply grow ("10368.100.000 MHz").
std::string FrequencyText(std::uint64_t hertz) {
  // 14074000 Hz gives 14, then 074, then 000: "14.074.000 MHz". 10368100000 Hz gives
  // "10368.100.000 MHz".
  return Concat({std::to_string(hertz / 1'000'000), ".", ZeroPadded(hertz / 1000 % 1000, 3), ".",
                 ZeroPadded(hertz % 1000, 3), " MHz"});
}

// The value text that follows the name, or a text that stands alone (what is
// wrong with the data, or a request that carries data).
struct Decoded {
  std::string text;
  bool standsAlone = false;
};

Decoded Value(std::string text) { return {std::move(text), false}; }
Decoded Whole(std::string text) { return {std::move(text), true}; }

// CommandText calls this only with non-empty data. A wrong length or bad BCD gives a text that
// stands alone instead of a value.
Decoded DecodeValue(const Command& command, std::span<const std::uint8_t> data) {
  switch (command.encoding) {
    case Encoding::kNone:
      // A command that takes no data, such as 18 00, got some anyway.
      return Whole(Problem(command, "dati inattesi", data));
    case Encoding::kFrequency: {
      if (data.size() != 5 && data.size() != 6) return Whole(WrongLength(command, data));
      // The bytes come least significant first, so they are reversed for BcdValue. Bytes 00 40 07
      // 14 00 become 00 14 07 40 00, which gives 14074000 Hz.
      std::vector<std::uint8_t> reversed(data.rbegin(), data.rend());
      const auto hertz = BcdValue(reversed);
      if (!hertz) return Whole(BadBcd(command, data));
      return Value(FrequencyText(*hertz));
    }
    case Encoding::kMode:
      if (data.size() > 2) return Whole(WrongLength(command, data));
      // Data of 01 alone gives "USB"; 01 01 gives "USB, filtro 1".
      return Value(data.size() == 1 ? ModeText(data[0])
                                    : Concat({ModeText(data[0]), ", ", FilterText(data[1])}));
    case Encoding::kVfoMode:
      if (data.size() != 3) return Whole(WrongLength(command, data));
      // For example, 01 01 02 gives "USB, dati on, filtro 2".
      return Value(Concat({ModeText(data[0]), ", dati ", OnOff(data[1]), ", ", FilterText(data[2])}));
    case Encoding::kDataMode:
      if (data.size() > 2) return Whole(WrongLength(command, data));
      return Value(data.size() == 1 ? OnOff(data[0]) : Concat({OnOff(data[0]), ", ", FilterText(data[1])}));
    case Encoding::kChoice: {
      if (data.size() != 1) return Whole(WrongLength(command, data));
      const auto text = ChoiceText(command.choices, data[0]);
      return Value(text ? std::string(*text) : HexByte(data[0]));
    }
    case Encoding::kSwitch:
      if (data.size() != 1) return Whole(WrongLength(command, data));
      return Value(OnOff(data[0]));
    case Encoding::kByte:
      if (data.size() != 1) return Whole(WrongLength(command, data));
      return Value(HexByte(data[0]));
    case Encoding::kAttenuator: {
      if (data.size() != 1) return Whole(WrongLength(command, data));
      // 00 is tested before BCD, as off. After that, 0x12 gives "12 dB" and 0x1A is bad BCD.
      if (data[0] == 0) return Value("off");
      const auto decibels = FromBcdPair(data[0]);
      if (!decibels) return Whole(BadBcd(command, data));
      return Value(std::to_string(*decibels) + " dB");
    }
    case Encoding::kLevel: {
      if (data.size() != 2) return Whole(WrongLength(command, data));
      // Level bytes are already most significant first, so there is no reversal: 01 28 gives 128,
      // shown as "0128".
      const auto level = BcdValue(data);
      if (!level) return Whole(BadBcd(command, data));
      return Value(ZeroPadded(*level, 4));
    }
    case Encoding::kModelId: {
      if (data.size() != 1) return Whole(WrongLength(command, data));
      const auto model = ModelName(data[0]);
      // An unknown ID such as 5C reads "5Ch (modello sconosciuto)".
      return Value(model ? std::string(*model) : HexByte(data[0]) + "h (modello sconosciuto)");
    }
    case Encoding::kMenu: {
      // The item number is BCD, its numbering the model's own.
      if (data.size() < 2) return Whole(WrongLength(command, data));
      // Each of the two bytes becomes its own two hex digits, so BCD 00 71 reads "0071".
      const std::string item = HexByte(data[0]) + HexByte(data[1]);
      // With no value bytes the frame is a read request, shown alone as "leggi menu 0071". With
      // value bytes it gives "menu 0071: 01".
      if (data.size() == 2) return Whole(Concat({"leggi menu ", item}));
      return Value(Concat({item, ": ", HexText(data.subspan(2))}));
    }
    case Encoding::kHex:
      return Value(HexText(data));
  }
  // Any encoding the switch does not return for is shown in hex.
  return Value(HexText(data));
}

std::string CommandText(const Command& command, std::span<const std::uint8_t> data) {
  if (data.empty()) {
    // Empty data gives the entry's request text, such as "leggi modo". An entry without one, such
    // as 05, reads "imposta frequenza: dati mancanti".
    return command.request.empty() ? Problem(command, "dati mancanti", data) : std::string(command.request);
  }
  Decoded decoded = DecodeValue(command, data);
  if (decoded.standsAlone) return decoded.text;
  // The value follows the name, as in "frequenza 14.074.000 MHz".
  return Concat({command.name, " ", decoded.text});
}

bool HasSubCommands(std::uint8_t code) {
  // This is true when any entry for the code has a sub-command, as for 14, 15, 16, 18, 19, 1A, 1C,
  // 25 and 26.
  return std::ranges::any_of(kCommands,
                             [code](const Command& c) { return c.command == code && c.subCommand; });
}

// "comando 2F, dati 00 71": what the table does not know, in hex.
std::string UnknownCommandText(std::uint8_t code, std::span<const std::uint8_t> data) {
  std::string text = Concat({"comando ", HexByte(code)});
  // For such a code the first data byte is shown beside the code. 14 0B 00 matches no entry and
  // reads "comando 14 0B, dati 00", while 2F 00 71 reads "comando 2F, dati 00 71".
  if (HasSubCommands(code) && !data.empty()) {
    text += Concat({" ", HexByte(data[0])});
    data = data.subspan(1);
  }
  if (!data.empty()) text += Concat({", dati ", HexText(data)});
  return text;
}

std::string FrameText(const FrameView& frame) {
  const std::uint8_t code = frame.command();
  // FB, FA and FC in the command position are answered here, before the table is searched.
  if (code == FRAME_OK) return "OK";
  if (code == FRAME_NG) return "NG";
  if (code == FRAME_JAM) return "collisione";
  const auto data = frame.data();
  for (const Command& command : kCommands) {
    if (command.command != code) continue;
    if (!command.subCommand) return CommandText(command, data);
    // An entry that has a sub-command matches only when the data starts with that byte. Entries
    // for the same code that do not match are passed over.
    if (!data.empty() && data[0] == *command.subCommand) return CommandText(command, data.subspan(1));
  }
  return UnknownCommandText(code, data);
}

// The reads a user tries first, in the order the command box lists them.
struct NamedRead {
  std::uint8_t command;
  std::optional<std::uint8_t> subCommand;
};

// The order of this array is the order in which NamedCommands lists the reads.
constexpr std::array kNamedReads = {
    NamedRead{0x03, {}},   NamedRead{0x04, {}},   NamedRead{CIV_READ_ID_COMMAND, CIV_READ_ID_SUB_COMMAND},
    NamedRead{0x15, 0x02}, NamedRead{0x14, 0x02}, NamedRead{0x14, 0x0A},
    NamedRead{0x15, 0x12}, NamedRead{0x0F, {}},   NamedRead{0x1C, 0x00},
};

// It is constexpr so that the static_assert below can run it at compile time. An absent
// sub-command matches only an entry that also has none.
constexpr const Command* FindCommand(const NamedRead& read) {
  const auto found = std::ranges::find_if(kCommands, [&read](const Command& c) {
    return c.command == read.command && c.subCommand == read.subCommand;
  });
  return found == kCommands.end() ? nullptr : &*found;
}

// A read is named by its table entry's request text: each must have one.
static_assert(std::ranges::all_of(kNamedReads,
                                  [](const NamedRead& read) {
                                    // This check at compile time is what lets NamedCommands use
                                    // FindCommand's result without testing it for null.
                                    const Command* command = FindCommand(read);
                                    return command != nullptr && !command->request.empty();
                                  }),
              "a named read is missing from kCommands or has no request text");

}  // namespace

std::vector<NamedCommand> NamedCommands() {
  std::vector<NamedCommand> named;
  for (const NamedRead& read : kNamedReads) {
    std::string typed = HexByte(read.command);
    // The typed text is the command in hex, then the sub-command: 15 02 gives "1502", and 03 alone
    // gives "03".
    if (read.subCommand) typed += HexByte(*read.subCommand);
    named.push_back({std::string(FindCommand(read)->request), typed});
  }
  return named;
}

std::string AddressText(std::uint8_t address) {
  const std::string hex = HexByte(address) + "h";
  // Broadcast and controller are tested before the model table, so 94 reads "94h IC-7300" and 5C
  // reads plain "5Ch".
  if (address == CIV_BROADCAST_ADDRESS) return hex + " broadcast";
  if (address == CIV_CONTROLLER_ADDRESS) return hex + " controller";
  const auto model = ModelName(address);
  return model ? Concat({hex, " ", *model}) : hex;
}

std::optional<std::string_view> ModelName(std::uint8_t modelId) {
  const auto found = std::ranges::find(kModels, modelId, &Model::id);
  if (found == kModels.end()) return std::nullopt;
  return found->name;
}

std::string HexText(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Three characters per byte cover both digits and a separating space, which is one more than
  // needed.
  text.reserve(bytes.size() * 3);
  for (std::uint8_t byte : bytes) {
    // A space goes between bytes only, never in front of the first.
    if (!text.empty()) text += ' ';
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0F];
  }
  return text;
}

std::string MeaningText(std::span<const std::uint8_t> frame) {
  // FE FE E0 FD has a body of one byte, so it is kTooShort. A run cut by FC reads "collisione"
  // whatever its body holds.
  const FrameView view = ViewFrame(frame);
  switch (view.shape) {
    case FrameShape::kFrame:
      return FrameText(view);
    case FrameShape::kJammed:
      return "collisione";
    case FrameShape::kNoPreamble:
      // An empty run reads "nessun byte". A non-empty run without two leading FE bytes, even a
      // single FE, reads as lacking the preamble.
      return frame.empty() ? "nessun byte" : "non è un frame CI-V: manca il preambolo FE FE";
    case FrameShape::kNoEnd:
      return "frame incompleto: manca FD";
    case FrameShape::kTooShort:
      return "frame troppo corto: mancano indirizzi o comando";
  }
  return {};
}

}  // namespace varnel::civ
