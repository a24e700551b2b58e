#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "civ/civ.h"
#include "hex_bytes.h"

namespace {

using namespace std::chrono_literals;
using varnel::civ::EntryKind;
using varnel::civ::KindText;
using varnel::civ::TrafficClassifier;
using varnel::civ::TrafficEntry;
using varnel::test::Hex;
using varnel::test::SpacedHex;

constexpr std::int64_t kWallStart = 1'797'369'753'000;  // 2026-12-15 21:22:33 UTC

// A line seen from Varnel: what it writes and reads at chosen moments, and the
// entries the classifier makes of them.
class Line {
 public:
  explicit Line(std::chrono::milliseconds timeout = 1s) : m_classifier(timeout) {}

  void Write(const char* hex) { m_classifier.Written(Hex(hex), Now(), Wall(), m_entries); }
  void Read(const char* hex) { m_classifier.Received(Hex(hex), Now(), Wall(), m_entries); }
  void Read(const std::vector<std::uint8_t>& bytes) {
    m_classifier.Received(bytes, Now(), Wall(), m_entries);
  }
  // Time passes, and the one who waits for deadlines looks at the classifier.
  void Wait(std::chrono::milliseconds span) {
    m_elapsed += span;
    m_classifier.TimePassed(Now(), Wall(), m_entries);
  }
  void Pass(std::chrono::milliseconds span) { m_elapsed += span; }

  std::optional<std::chrono::milliseconds> NextDeadline() const {
    const auto deadline = m_classifier.NextDeadline();
    if (!deadline) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - kStart);
  }

  const std::vector<TrafficEntry>& entries() const { return m_entries; }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> kinds;
    for (const TrafficEntry& entry : m_entries) kinds.emplace_back(KindText(entry.kind));
    return kinds;
  }
  std::vector<std::string> Bytes() const {
    std::vector<std::string> bytes;
    for (const TrafficEntry& entry : m_entries) bytes.push_back(SpacedHex(entry.bytes));
    return bytes;
  }

 private:
  static inline const TrafficClassifier::Clock::time_point kStart{};
  TrafficClassifier::Clock::time_point Now() const { return kStart + m_elapsed; }
  std::int64_t Wall() const { return kWallStart + m_elapsed.count(); }

  TrafficClassifier m_classifier;
  std::chrono::milliseconds m_elapsed{0};
  std::vector<TrafficEntry> m_entries;
};

using Kinds = std::vector<std::string>;

TEST(TrafficClassifierTest, CommandThenReply) {
  Line line;
  line.Write("FE FE 94 E0 03 FD");
  line.Pass(35ms);
  line.Read("FE FE E0 94 03 00 40 07 14 00 FD");
  ASSERT_EQ(line.Kinds(), (Kinds{"comando", "risposta"}));

  const TrafficEntry& sent = line.entries()[0];
  EXPECT_EQ(sent.wallMs, kWallStart);
  EXPECT_EQ(sent.sinceCommandMs, std::nullopt);
  EXPECT_EQ(sent.to, 0x94);
  EXPECT_EQ(sent.from, 0xE0);
  EXPECT_EQ(sent.meaning, "leggi frequenza");

  const TrafficEntry& reply = line.entries()[1];
  EXPECT_EQ(reply.wallMs, kWallStart + 35);
  EXPECT_EQ(reply.sinceCommandMs, 35);
  EXPECT_EQ(SpacedHex(reply.bytes), "FE FE E0 94 03 00 40 07 14 00 FD");
  EXPECT_EQ(reply.to, 0xE0);
  EXPECT_EQ(reply.from, 0x94);
  EXPECT_EQ(reply.meaning, "frequenza 14.074.000 MHz");

  // Answered: no deadline is left, and waiting adds nothing.
  EXPECT_EQ(line.NextDeadline(), std::nullopt);
  line.Wait(5s);
  EXPECT_EQ(line.entries().size(), 2u);
}

TEST(TrafficClassifierTest, EchoOfTheCommandComesBeforeTheReply) {
  Line line;
  line.Write("FE FE 94 E0 06 01 01 FD");
  line.Read("FE FE 94 E0 06 01 01 FD FE FE E0 94 FB FD");
  EXPECT_EQ(line.Kinds(), (Kinds{"comando", "eco", "OK"}));
  EXPECT_EQ(line.entries()[1].to, 0x94);
  EXPECT_EQ(line.entries()[1].from, 0xE0);
}

TEST(TrafficClassifierTest, RefusedCommandIsNg) {
  Line line;
  line.Write("FE FE 94 E0 06 99 FD");
  line.Read("FE FE 94 E0 06 99 FD");
  line.Read("FE FE E0 94 FA FD");
  EXPECT_EQ(line.Kinds(), (Kinds{"comando", "eco", "NG"}));
  EXPECT_EQ(line.entries()[2].meaning, "NG");
  line.Wait(2s);
  EXPECT_EQ(line.entries().size(), 3u);
}

// Varnel's first-run header has no preamble; on an echoing line it still
// comes back.
TEST(TrafficClassifierTest, EchoOfAFrameWithoutPreamble) {
  Line line;
  line.Write("FF FF 88 E0 03 FD");
  line.Read("FF FF 88 E0 03 FD");
  line.Read("FF FF 88 E0 03 FD");
  EXPECT_EQ(line.Kinds(), (Kinds{"comando", "eco", "dati fuori frame"}));
}

// The same bytes again after the reply are not an echo: another controller
// with our address sent them.
TEST(TrafficClassifierTest, OurBytesAfterTheReplyAreNoEcho) {
  Line line;
  line.Write("FE FE 94 E0 03 FD");
  line.Read("FE FE E0 94 03 00 40 07 14 00 FD FE FE 94 E0 03 FD");
  EXPECT_EQ(line.Kinds(), (Kinds{"comando", "risposta", "non richiesto"}));
}

TEST(TrafficClassifierTest, TransceiveBroadcastsAreUnsolicited) {
  Line line;
  line.Read("FE FE 00 94 00 00 50 07 14 00 FD");
  line.Write("FE FE 94 E0 03 FD");
  line.Read("FE FE 00 94 01 03 01 FD");
  ASSERT_EQ(line.Kinds(), (Kinds{"non richiesto", "comando", "non richiesto"}));
  EXPECT_EQ(line.entries()[0].to, 0x00);
  EXPECT_EQ(line.entries()[0].sinceCommandMs, std::nullopt);
  EXPECT_EQ(line.entries()[2].meaning, "modo CW, filtro 1");
  // The radio spoke, so it hears us: no hint about speed or address.
  line.Wait(2s);
  EXPECT_EQ(line.entries().size(), 3u);
}

TEST(TrafficClassifierTest, TrafficOfAnotherControllerIsUnsolicited) {
  Line line;
  line.Write("FE FE 94 E0 03 FD");
  line.Read("FE FE 94 E2 04 FD FE FE E2 94 04 01 01 FD");
  EXPECT_EQ(line.Kinds(), (Kinds{"comando", "non richiesto", "non richiesto"}));
}

TEST(TrafficClassifierTest, NoReplyOnceAfterTheTimeout) {
  Line line;
  line.Write("FE FE 98 E0 03 FD");
  EXPECT_EQ(line.NextDeadline(), 1000ms);
  line.Wait(999ms);
  EXPECT_EQ(line.entries().size(), 1u);
  line.Wait(1ms);
  ASSERT_EQ(line.Kinds(), (Kinds{"comando", "nessuna risposta"}));
  const TrafficEntry& none = line.entries()[1];
  EXPECT_EQ(none.meaning, "nessuna risposta da 98h: velocità o indirizzo diversi? Prova «Cerca radio»");
  EXPECT_TRUE(none.bytes.empty());
  EXPECT_EQ(none.wallMs, kWallStart + 1000);
  EXPECT_EQ(line.NextDeadline(), std::nullopt);
  line.Wait(5s);
  EXPECT_EQ(line.entries().size(), 2u);
}

TEST(TrafficClassifierTest, NoReplyFollowsTheConfiguredTimeout) {
  Line line(250ms);
  line.Write("FE FE 98 E0 03 FD");
  EXPECT_EQ(line.NextDeadline(), 250ms);
  line.Wait(250ms);
  EXPECT_EQ(line.Kinds(), (Kinds{"comando", "nessuna risposta"}));
}

// Only the radio counts: its echo, garbled bytes or other stations' frames
// show nothing of it.
TEST(TrafficClassifierTest, EchoAndGarbleAreNoReply) {
  Line line;
  line.Write("FE FE 94 E0 03 FD");
  line.Read("FE FE 94 E0 03 FD");
  line.Read("E3 1C 7F 9A 06 FD");
  line.Read("FE FE 94 E2 04 FD");
  line.Wait(1s);
  EXPECT_EQ(line.Kinds(), (Kinds{"comando", "eco", "dati fuori frame", "non richiesto", "nessuna risposta"}));
}

// A radio at another speed: its garbled answer has no FD, and shows when the
// reply is due, before the line that says none came.
TEST(TrafficClassifierTest, GarbleWithoutEndComesBeforeTheNoReply) {
  Line line;
  line.Write("FE FE 94 E0 03 FD");
  line.Pass(20ms);
  line.Read("E3 1C 7F 9A 06");
  line.Wait(980ms);
  ASSERT_EQ(line.Kinds(), (Kinds{"comando", "dati fuori frame", "nessuna risposta"}));
  EXPECT_EQ(SpacedHex(line.entries()[1].bytes), "E3 1C 7F 9A 06");
  EXPECT_EQ(line.entries()[1].wallMs, kWallStart + 20);
  EXPECT_EQ(line.entries()[1].sinceCommandMs, 20);
  EXPECT_EQ(line.NextDeadline(), std::nullopt);
}

TEST(TrafficClassifierTest, BroadcastCommandIsAnsweredByAnyRadio) {
  Line line;
  line.Write("FE FE 00 E0 19 00 FD");
  line.Read("FE FE E0 A4 19 00 A4 FD");
  line.Read("FE FE E0 50 19 00 B6 FD");
  ASSERT_EQ(line.Kinds(), (Kinds{"comando", "risposta", "risposta"}));
  EXPECT_EQ(line.entries()[1].meaning, "ID: IC-705");
  line.Wait(2s);
  EXPECT_EQ(line.entries().size(), 3u);
}

TEST(TrafficClassifierTest, SilentBroadcastSaysSo) {
  Line line;
  line.Write("FE FE 00 E0 19 00 FD");
  line.Wait(1s);
  ASSERT_EQ(line.Kinds(), (Kinds{"comando", "nessuna risposta"}));
  EXPECT_EQ(line.entries()[1].meaning,
            "nessuna risposta al broadcast (00h): velocità diversa? Prova «Cerca radio»");
}

// Radios never acknowledge the transceive forms; nor can anybody answer a
// frame without the preamble.
TEST(TrafficClassifierTest, NoReplyIsExpectedOnlyForAnswerableCommands) {
  for (const char* command :
       {"FE FE 94 E0 00 00 40 07 14 00 FD", "FE FE 94 E0 01 01 01 FD", "FF FF 88 E0 03 FD"}) {
    Line line;
    line.Write(command);
    EXPECT_EQ(line.NextDeadline(), std::nullopt) << command;
    line.Wait(2s);
    EXPECT_EQ(line.Kinds(), (Kinds{"comando"})) << command;
  }
}

TEST(TrafficClassifierTest, ANewCommandRestartsTheWait) {
  Line line;
  line.Write("FE FE 94 E0 03 FD");
  line.Pass(600ms);
  line.Write("FE FE 94 E0 04 FD");
  line.Wait(600ms);
  EXPECT_EQ(line.entries().size(), 2u);
  line.Read("FE FE E0 94 04 01 01 FD");
  ASSERT_EQ(line.Kinds(), (Kinds{"comando", "comando", "risposta"}));
  EXPECT_EQ(line.entries()[2].sinceCommandMs, 600);
}

// However the reader's runs cut a reply, it is one entry, timed when its end
// byte came.
TEST(TrafficClassifierTest, FrameSplitAcrossReadsIsOneEntry) {
  const auto reply = Hex("FE FE E0 94 03 00 40 07 14 00 FD");
  for (std::size_t cut = 1; cut < reply.size(); ++cut) {
    Line line;
    line.Write("FE FE 94 E0 03 FD");
    line.Pass(10ms);
    line.Read(std::vector<std::uint8_t>(reply.begin(), reply.begin() + cut));
    EXPECT_EQ(line.entries().size(), 1u) << cut;
    line.Pass(5ms);
    line.Read(std::vector<std::uint8_t>(reply.begin() + cut, reply.end()));
    ASSERT_EQ(line.Kinds(), (Kinds{"comando", "risposta"})) << cut;
    EXPECT_EQ(SpacedHex(line.entries()[1].bytes), SpacedHex(reply)) << cut;
    EXPECT_EQ(line.entries()[1].sinceCommandMs, 15) << cut;
  }
}

struct StrayCase {
  const char* received;
  std::vector<std::string> kinds;
  std::vector<std::string> bytes;
};
void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.received; }

class StrayBytesTest : public testing::TestWithParam<StrayCase> {};

// Before any command, so that only the cutting shows: every frame is
// unsolicited.
TEST_P(StrayBytesTest, CutsByTheRingsRules) {
  Line line;
  line.Read(GetParam().received);
  EXPECT_EQ(line.Kinds(), GetParam().kinds);
  EXPECT_EQ(line.Bytes(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StrayBytesTest,
    testing::Values(
        // 1-3 byte runs
        StrayCase{"01 02 FD", {"dati fuori frame"}, {"01 02 FD"}},
        StrayCase{"FD", {"dati fuori frame"}, {"FD"}},
        // bytes before a preamble
        StrayCase{
            "12 34 FE FE E0 94 FB FD", {"dati fuori frame", "non richiesto"}, {"12 34", "FE FE E0 94 FB FD"}},
        // too short to hold addresses and a command
        StrayCase{"FE FE E0 FD FE FE E0 94 FB FD",
                  {"dati fuori frame", "non richiesto"},
                  {"FE FE E0 FD", "FE FE E0 94 FB FD"}},
        // power-on FE run stays with its frame, as in the ring
        StrayCase{
            "FE FE FE FE FE FE 94 E0 18 01 FD", {"non richiesto"}, {"FE FE FE FE FE FE 94 E0 18 01 FD"}},
        // a frame jammed by FC ends at the next preamble
        StrayCase{"FE FE 94 E0 03 FC FC FC FE FE E0 94 FB FD",
                  {"collisione", "non richiesto"},
                  {"FE FE 94 E0 03 FC FC FC", "FE FE E0 94 FB FD"}},
        StrayCase{"FE FE E0 94 FC FD", {"collisione"}, {"FE FE E0 94 FC FD"}},
        // more than a slot holds: cut at 256 bytes, like the ring
        StrayCase{"FE FE E0 94 03 01*300 FD",
                  {"dati fuori frame", "dati fuori frame"},
                  {SpacedHex(Hex("FE FE E0 94 03 01*251")), SpacedHex(Hex("01*49 FD"))}}));

TEST(TrafficClassifierTest, IncompleteBytesAreHandedOutAfterTheTimeout) {
  Line line;
  line.Read("FE FE E0 94 03 00");
  line.Pass(300ms);
  line.Read("40");
  EXPECT_EQ(line.NextDeadline(), 1300ms);
  line.Wait(999ms);
  EXPECT_TRUE(line.entries().empty());
  line.Wait(1ms);
  ASSERT_EQ(line.Kinds(), (Kinds{"dati fuori frame"}));
  EXPECT_EQ(SpacedHex(line.entries()[0].bytes), "FE FE E0 94 03 00 40");
  EXPECT_EQ(line.entries()[0].meaning, "frame incompleto: manca FD");
  EXPECT_EQ(line.entries()[0].wallMs, kWallStart + 300);
  EXPECT_EQ(line.NextDeadline(), std::nullopt);
}

// Both deadlines fall in one wait: the entries keep the order of their times.
TEST(TrafficClassifierTest, DueEntriesComeInTheOrderOfTheirDeadlines) {
  Line line;
  line.Write("FE FE 94 E0 03 FD");
  line.Pass(100ms);
  line.Read("FE FE E0");
  line.Wait(3s);
  EXPECT_EQ(line.Kinds(), (Kinds{"comando", "nessuna risposta", "dati fuori frame"}));
}

// Bytes read before a command are shown before it, even when they might have
// become a frame.
TEST(TrafficClassifierTest, IncompleteBytesGoBeforeTheNextCommand) {
  Line line;
  line.Read("77 66");
  line.Pass(100ms);
  line.Write("FE FE 94 E0 03 FD");
  line.Read("FE FE E0 94 03");
  line.Pass(100ms);
  line.Write("FE FE 94 E0 04 FD");
  line.Wait(3s);
  EXPECT_EQ(line.Kinds(),
            (Kinds{"dati fuori frame", "comando", "dati fuori frame", "comando", "nessuna risposta"}));
  EXPECT_EQ(line.entries()[0].wallMs, kWallStart);
  EXPECT_EQ(line.entries()[2].sinceCommandMs, 0);
}

TEST(EntryLineTest, TabSeparatedWithTheHeadersColumns) {
  Line line;
  line.Write("FE FE 94 E0 03 FD");
  line.Pass(4ms);
  line.Read("FE FE E0 94 03 00 40 07 14 00 FD");
  line.Wait(2s);
  EXPECT_EQ(
      varnel::civ::EntryLine(line.entries()[0]),
      "2026-12-15T21:22:33.000Z\t\tcomando\tE0h controller\t94h IC-7300\tFE FE 94 E0 03 FD\tleggi frequenza");
  EXPECT_EQ(
      varnel::civ::EntryLine(line.entries()[1]),
      "2026-12-15T21:22:33.004Z\t4\trisposta\t94h IC-7300\tE0h controller\tFE FE E0 94 03 00 40 07 14 00 "
      "FD\tfrequenza 14.074.000 MHz");

  const auto columns = [](std::string_view text) { return std::count(text.begin(), text.end(), '\t'); };
  EXPECT_EQ(columns(varnel::civ::EntryHeader()), 6);
  EXPECT_EQ(varnel::civ::EntryHeader().substr(0, 9), "ora (UTC)");
}

TEST(EntryLineTest, NoReplyHasNoBytesNorAddresses) {
  Line line;
  line.Write("FE FE 98 E0 03 FD");
  line.Wait(1s);
  EXPECT_EQ(
      varnel::civ::EntryLine(line.entries()[1]),
      "2026-12-15T21:22:34.000Z\t1000\tnessuna risposta\t\t\t\tnessuna risposta da 98h: velocità o indirizzo "
      "diversi? Prova «Cerca radio»");
}

}  // namespace
