/*
 * Tests the CI-V text helpers. MeaningText turns a frame, written as spaced hex and read by Hex,
 * into its Italian description. AddressText and ModelName name single address bytes. One
 * parameterized test body is fed by groups of cases: frequencies, modes, settings, identity,
 * answers, unknown commands and malformed input. The named-commands test ties the command box's
 * list to MeaningText by sending each entry through it and requiring the meaning to equal the
 * entry's name.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "civ/civ.h"
#include "hex_bytes.h"

namespace {

using varnel::civ::AddressText;
using varnel::civ::MeaningText;
using varnel::civ::ModelName;
using varnel::test::Hex;

// One row of the table: a frame as hex text and the exact string MeaningText must return for it;
// the comparison is on whole strings, so spacing and punctuation count.
struct MeaningCase {
  const char* frame;
  const char* meaning;
};
// gtest finds this PrintTo for the parameter type, so a failing row is named by its frame text
// rather than by the struct's raw bytes.
void PrintTo(const MeaningCase& c, std::ostream* os) { *os << c.frame; }

// Every INSTANTIATE_TEST_SUITE_P below feeds its rows to the single TEST_P of this fixture.
class MeaningTextTest : public testing::TestWithParam<MeaningCase> {};

TEST_P(MeaningTextTest, SaysWhatTheFrameMeans) {
  EXPECT_EQ(MeaningText(Hex(GetParam().frame)), GetParam().meaning);
}

// Frequencies as reads, replies and sets, including a transceive frame addressed to 00 and a reply
// with one more data byte than the others; all of these must decode to a value.
INSTANTIATE_TEST_SUITE_P(
    Frequencies, MeaningTextTest,
    testing::Values(MeaningCase{"FE FE 94 E0 03 FD", "leggi frequenza"},
                    MeaningCase{"FE FE E0 94 03 00 40 07 14 00 FD", "frequenza 14.074.000 MHz"},
                    MeaningCase{"FE FE 94 E0 05 00 40 07 14 00 FD", "imposta frequenza 14.074.000 MHz"},
                    // transceive broadcast, from the radio to everybody
                    MeaningCase{"FE FE 00 94 00 00 50 07 14 00 FD", "frequenza 14.075.000 MHz"},
                    MeaningCase{"FE FE E0 94 03 00 50 47 00 00 FD", "frequenza 0.475.000 MHz"},
                    MeaningCase{"FE FE E0 94 03 99 99 99 99 99 FD", "frequenza 9999.999.999 MHz"},
                    // 6 bytes above 10 GHz (IC-905)
                    MeaningCase{"FE FE E0 AC 03 00 00 10 68 03 01 FD", "frequenza 10368.100.000 MHz"},
                    MeaningCase{"FE FE E0 94 25 01 00 00 10 07 00 FD",
                                "frequenza VFO non selezionato 7.100.000 MHz"},
                    MeaningCase{"FE FE 94 E0 25 00 FD", "leggi frequenza VFO selezionato"}));

// Modes: a filter byte is optional, and an unknown mode or filter is still described, as
// "sconosciuto" with its hex, not reported as a malformed frame.
INSTANTIATE_TEST_SUITE_P(
    Modes, MeaningTextTest,
    testing::Values(MeaningCase{"FE FE 94 E0 04 FD", "leggi modo"},
                    MeaningCase{"FE FE E0 94 04 01 01 FD", "modo USB, filtro 1"},
                    MeaningCase{"FE FE E0 94 04 03 02 FD", "modo CW, filtro 2"},
                    MeaningCase{"FE FE E0 94 04 00 03 FD", "modo LSB, filtro 3"},
                    MeaningCase{"FE FE E0 94 04 17 01 FD", "modo DV, filtro 1"},
                    MeaningCase{"FE FE 00 94 01 08 02 FD", "modo RTTY-R, filtro 2"},
                    MeaningCase{"FE FE 94 E0 06 05 FD", "imposta modo FM"},
                    MeaningCase{"FE FE 94 E0 06 01 04 FD", "imposta modo USB, filtro sconosciuto 04"},
                    MeaningCase{"FE FE 94 E0 06 99 01 FD", "imposta modo sconosciuto 99, filtro 1"},
                    MeaningCase{"FE FE E0 94 26 00 01 01 02 FD",
                                "modo VFO selezionato USB, dati on, filtro 2"},
                    MeaningCase{"FE FE E0 94 1A 06 00 FD", "modo dati off"}));

// Settings: the same command byte can mean different things by its subcommand or data, as the
// several 07 rows show; the 1C rows show that a direction alone tells PTT on from off.
INSTANTIATE_TEST_SUITE_P(Settings, MeaningTextTest,
                         testing::Values(MeaningCase{"FE FE 94 E0 07 FD", "modo VFO"},
                                         MeaningCase{"FE FE 94 E0 07 00 FD", "VFO A"},
                                         MeaningCase{"FE FE 94 E0 07 B0 FD", "VFO scambio A/B"},
                                         MeaningCase{"FE FE 94 E0 07 D1 FD", "VFO sub"},
                                         MeaningCase{"FE FE E0 94 0F 01 FD", "split on"},
                                         MeaningCase{"FE FE E0 94 11 00 FD", "attenuatore off"},
                                         MeaningCase{"FE FE E0 94 11 20 FD", "attenuatore 20 dB"},
                                         MeaningCase{"FE FE 94 E0 14 02 FD", "leggi livello RF"},
                                         MeaningCase{"FE FE E0 94 14 02 01 28 FD", "livello RF 0128"},
                                         MeaningCase{"FE FE 94 E0 14 0A 02 55 FD", "potenza RF 0255"},
                                         MeaningCase{"FE FE E0 94 15 02 01 20 FD", "S-meter 0120"},
                                         MeaningCase{"FE FE E0 94 15 12 00 48 FD", "SWR 0048"},
                                         MeaningCase{"FE FE E0 94 15 01 01 FD", "squelch aperto"},
                                         MeaningCase{"FE FE E0 94 16 22 01 FD", "noise blanker on"},
                                         MeaningCase{"FE FE E0 94 16 02 02 FD", "preamplificatore 02"},
                                         MeaningCase{"FE FE E0 94 16 12 03 FD", "AGC 03"},
                                         MeaningCase{"FE FE 94 E0 1A 05 00 71 FD", "leggi menu 0071"},
                                         MeaningCase{"FE FE E0 94 1A 05 00 71 01 FD", "menu 0071: 01"},
                                         MeaningCase{"FE FE 94 E0 1C 00 01 FD", "PTT trasmissione"},
                                         MeaningCase{"FE FE E0 94 1C 00 00 FD", "PTT ricezione"},
                                         // power on: a run of FE wakes the radio first
                                         MeaningCase{"FE*27 94 E0 18 01 FD", "accensione"}));

// The model named in an ID reply comes from the data byte, not from the sender's address: the row
// from address 50 still names a model, and an unknown ID gets "modello sconosciuto".
INSTANTIATE_TEST_SUITE_P(Identity, MeaningTextTest,
                         testing::Values(MeaningCase{"FE FE 00 E0 19 00 FD", "leggi ID"},
                                         MeaningCase{"FE FE E0 94 19 00 94 FD", "ID: IC-7300"},
                                         // an IC-7300MK2 moved to address 50 still names its model
                                         MeaningCase{"FE FE E0 50 19 00 B6 FD", "ID: IC-7300MK2"},
                                         MeaningCase{"FE FE E0 5C 19 00 5C FD",
                                                     "ID: 5Ch (modello sconosciuto)"}));

// A collision is recognised both as a complete frame and in frames cut short by the jam code with
// no FD at all.
INSTANTIATE_TEST_SUITE_P(Answers, MeaningTextTest,
                         testing::Values(MeaningCase{"FE FE E0 94 FB FD", "OK"},
                                         MeaningCase{"FE FE E0 94 FA FD", "NG"},
                                         MeaningCase{"FE FE E0 94 FC FD", "collisione"},
                                         // a frame cut off by the jam code
                                         MeaningCase{"FE FE 94 E0 03 FC FC FC", "collisione"},
                                         MeaningCase{"FE FE FC", "collisione"}));

// Unknown commands fall back to their hex: the command byte, then its subcommand when one is known
// to exist, then ", dati" and the rest; 14 0C shows a known command with an unknown subcommand.
INSTANTIATE_TEST_SUITE_P(Unknown, MeaningTextTest,
                         testing::Values(MeaningCase{"FE FE 94 E0 2F FD", "comando 2F"},
                                         MeaningCase{"FE FE E0 94 2F 00 71 FD", "comando 2F, dati 00 71"},
                                         MeaningCase{"FE FE E0 94 14 0C 01 28 FD",
                                                     "comando 14 0C, dati 01 28"},
                                         MeaningCase{"FE FE E0 94 1A 09 FD", "comando 1A 09"}));

// Each text says which check failed: nothing given, no FE FE preamble, too few bytes for addresses
// and command, no FD, or a per-command check naming the field (bad BCD, wrong data length, data
// missing or unexpected). "FE FE FD" counts as too short while "FE FE" counts as lacking FD.
INSTANTIATE_TEST_SUITE_P(
    Malformed, MeaningTextTest,
    testing::Values(
        MeaningCase{"", "nessun byte"},
        MeaningCase{"01 02 FD", "non è un frame CI-V: manca il preambolo FE FE"},
        MeaningCase{"FE 94 E0 03 FD", "non è un frame CI-V: manca il preambolo FE FE"},
        MeaningCase{"FE FE E0 FD", "frame troppo corto: mancano indirizzi o comando"},
        MeaningCase{"FE FE FD", "frame troppo corto: mancano indirizzi o comando"},
        MeaningCase{"FE FE E0 94 03 00 40 07 14 00", "frame incompleto: manca FD"},
        MeaningCase{"FE FE", "frame incompleto: manca FD"},
        MeaningCase{"FE FE E0 94 03 00 4A 07 14 00 FD", "frequenza: BCD non valido (00 4A 07 14 00)"},
        MeaningCase{"FE FE E0 94 03 00 40 07 FD", "frequenza: lunghezza dei dati errata (00 40 07)"},
        MeaningCase{"FE FE E0 94 14 02 01 2A FD", "livello RF: BCD non valido (01 2A)"},
        MeaningCase{"FE FE E0 94 11 0F FD", "attenuatore: BCD non valido (0F)"},
        MeaningCase{"FE FE 94 E0 05 FD", "imposta frequenza: dati mancanti"},
        MeaningCase{"FE FE E0 94 19 00 94 94 FD", "ID: lunghezza dei dati errata (94 94)"},
        MeaningCase{"FE FE 94 E0 18 01 05 FD", "accensione: dati inattesi (05)"}));

// The list that fills the command box, in its order: each command as typed,
// and its name, which is also what the command means when sent.
TEST(NamedCommandsTest, ListsTheFirstReadsEachNamedByItsMeaning) {
  // EXPECT_EQ on vectors compares in order, so this list fixes both the contents and the order of
  // NamedCommands; the pair order is name first, command second.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"leggi frequenza", "03"}, {"leggi modo", "04"},         {"leggi ID", "1900"},
      {"leggi S-meter", "1502"}, {"leggi livello RF", "1402"}, {"leggi potenza RF", "140A"},
      {"leggi SWR", "1512"},     {"leggi split", "0F"},        {"leggi PTT", "1C00"},
  };
  std::vector<std::pair<std::string, std::string>> named;
  // Copied into plain pairs so the whole list compares with one EXPECT_EQ and a mismatch prints
  // readably.
  for (const auto& command : varnel::civ::NamedCommands()) named.emplace_back(command.name, command.command);
  EXPECT_EQ(named, expected);
  // Each command is also checked as it would be sent, framed with the default header FE FE 94 E0.
  for (const auto& [name, command] : expected) {
    std::string frame = "FE FE 94 E0";
    // Splits the command text into two-character bytes: "1502" adds " 15" and " 02", giving "FE FE
    // 94 E0 15 02 FD", whose meaning must be "leggi S-meter". An odd-length command would leave a
    // one-character byte.
    for (std::size_t i = 0; i < command.size(); i += 2) frame += " " + command.substr(i, 2);
    EXPECT_EQ(MeaningText(Hex(frame + " FD")), name) << command;
  }
}

// Addresses read as two uppercase hex digits with "h", then the role or model when one is known;
// an address known to neither, like 5C, gives the bare "5Ch".
TEST(AddressTextTest, NamesControllerBroadcastAndModels) {
  EXPECT_EQ(AddressText(0xE0), "E0h controller");
  EXPECT_EQ(AddressText(0x00), "00h broadcast");
  EXPECT_EQ(AddressText(0x94), "94h IC-7300");
  EXPECT_EQ(AddressText(0xB6), "B6h IC-7300MK2");
  EXPECT_EQ(AddressText(0x5C), "5Ch");
}

// ModelName knows model IDs only: the controller and broadcast addresses, which AddressText does
// name, give nullopt here.
TEST(ModelNameTest, KnowsModelsByTheirIdOnly) {
  EXPECT_EQ(ModelName(0xA4), "IC-705");
  EXPECT_EQ(ModelName(0xAC), "IC-905");
  EXPECT_EQ(ModelName(0xE0), std::nullopt);
  EXPECT_EQ(ModelName(0x00), std::nullopt);
}

}  // namespace
