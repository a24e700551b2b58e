// BuildCommDCBA: the line descriptions the program builds, the old MODE form,
// and every kind of malformed text (FALSE, 87, DCB untouched).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

// One accepted text and the four line fields it must produce.
struct Good {
  const char* text;
  DWORD baud;
  BYTE parity;
  BYTE byteSize;
  BYTE stopBits;
};

// Every field the texts can touch holds a value other than what they set, so each check shows
// whether a field was written or kept.
DCB Sample() {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = 1200;
  dcb.ByteSize = 7;
  dcb.Parity = ODDPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.fRtsControl = RTS_CONTROL_TOGGLE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  return dcb;
}

TEST(BuildCommDcb, GoodTextsSetTheLineAndLeaveTheLastError) {
  // Keys are case-insensitive and a COMn: prefix is allowed with or without a space. Fields that
  // are not named keep the DCB's values, except the stop bits, which follow the baud: "baud=9600
  // parity=E" gets one stop bit in place of Sample's two, and 110 baud gets two. In the comma form
  // "96" means 9600, and the key form accepts a baud as low as 7.
  const Good cases[] = {
      {"baud=9600 parity=N data=8 stop=1", 9600, NOPARITY, 8, ONESTOPBIT},
      {"baud=19200 parity=E data=7 stop=2", 19200, EVENPARITY, 7, TWOSTOPBITS},
      {"BAUD=250000 PARITY=m DATA=5 STOP=1.5", 250000, MARKPARITY, 5, ONE5STOPBITS},
      {"baud=4800 parity=s data=6 stop=1", 4800, SPACEPARITY, 6, ONESTOPBIT},
      {"baud=115200 parity=o data=8 stop=1", 115200, ODDPARITY, 8, ONESTOPBIT},
      {"COM3: baud=1200 parity=N data=8 stop=1", 1200, NOPARITY, 8, ONESTOPBIT},
      {"com12:baud=300 parity=N data=8 stop=2", 300, NOPARITY, 8, TWOSTOPBITS},
      {"baud=110 parity=N data=8", 110, NOPARITY, 8, TWOSTOPBITS},  // MODE's rule for 110 baud
      {"baud=9600  parity=E", 9600, EVENPARITY, 7, ONESTOPBIT},
      {"parity=n", 1200, NOPARITY, 7, TWOSTOPBITS},
      {"baud=7 data=8 stop=1 ", 7, ODDPARITY, 8, ONESTOPBIT},
      {"9600,n,8,1", 9600, NOPARITY, 8, ONESTOPBIT},
      {"96,e,7,2", 9600, EVENPARITY, 7, TWOSTOPBITS},
      {"COM1:19200,N,8,1", 19200, NOPARITY, 8, ONESTOPBIT},
  };
  for (const Good& c : cases) {
    DCB dcb = Sample();
    // Success must leave this value in place, since it is checked afterwards.
    SetLastError(1234);
    ASSERT_TRUE(BuildCommDCBA(c.text, &dcb)) << c.text;
    EXPECT_EQ(GetLastError(), 1234u) << c.text;
    EXPECT_EQ(dcb.BaudRate, c.baud) << c.text;
    EXPECT_EQ(dcb.Parity, c.parity) << c.text;
    EXPECT_EQ(dcb.ByteSize, c.byteSize) << c.text;
    EXPECT_EQ(dcb.StopBits, c.stopBits) << c.text;
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB)) << c.text;
  }
}

TEST(BuildCommDcb, KeyFormKeepsTheLineControlsItDoesNotName) {
  DCB dcb = Sample();
  ASSERT_TRUE(BuildCommDCBA("baud=9600 parity=N data=8 stop=1", &dcb));
  EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_TOGGLE);
  EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_DISABLE);
  // dtr=hs gives the handshake mode, xon=on sets both fOutX and fInX, and octs=on sets
  // fOutxCtsFlow.
  ASSERT_TRUE(BuildCommDCBA("baud=9600 xon=on octs=on dtr=hs rts=tg idsr=off odsr=off to=on", &dcb));
  EXPECT_EQ(dcb.fOutX, 1u);
  EXPECT_EQ(dcb.fInX, 1u);
  EXPECT_EQ(dcb.fOutxCtsFlow, 1u);
  EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_HANDSHAKE);
  EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_TOGGLE);
}

TEST(BuildCommDcb, BadTextsFailWithInvalidParameterAndLeaveTheDcb) {
  // Whitespace must be exact; numbers must not overflow or carry stray characters; stop takes only
  // 1, 1.5 or 2; a COMn prefix needs a valid number and some settings after it; the key form takes
  // no commas.
  const char* cases[] = {
      "",
      " baud=9600",
      "baud= 9600",
      "baud=",
      "baud=96x00",
      "baud=99999999999",
      "speed=9600",
      "parity=X",
      "parity=no",
      "parity=",
      "data=4",
      "data=9",
      "data=",
      "stop=0",
      "stop=3",
      "stop=1.501",
      "stop=1.",
      "baud=9600 parity=N data=8 stop=1 junk",
      "baud=9600 parity=N data=8 stop=1x",
      "baud=9600,parity=N",
      "=9600",
      "baud==9600",
      "COM0: baud=9600",
      "COM1:",
      "xon=maybe",
      "dtr=tg",
      "9600,q,8,1",
      "9600,n,4,1",
      "9600,n,8,3",
      "9600,n,8,1,z",
      "9600,n,8,1,x,extra",
      ",n,8,1",
  };
  for (const char* text : cases) {
    DCB dcb = Sample();
    dcb.DCBlength = 0;  // even DCBlength stays as it was
    const DCB before = dcb;
    SetLastError(0);
    EXPECT_FALSE(BuildCommDCBA(text, &dcb)) << '"' << text << '"';
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << text;
    // Compares the whole struct, so a single byte written before the failure is caught.
    EXPECT_EQ(std::memcmp(&dcb, &before, sizeof dcb), 0) << text;
  }
  DCB dcb = Sample();
  EXPECT_FALSE(BuildCommDCBA(nullptr, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(BuildCommDcb, TheFlagWordIsLaidOutAsOnWindows) {
  DCB dcb{};
  dcb.fOutxCtsFlow = 1;
  dcb.fOutxDsrFlow = 1;
  dcb.fDtrControl = 3;
  dcb.fOutX = 1;
  dcb.fInX = 1;
  dcb.fRtsControl = 3;
  DWORD word = 0;
  // The flag bitfields follow DCBlength and BaudRate, four bytes each, so they begin at offset 8.
  std::memcpy(&word, reinterpret_cast<const char*>(&dcb) + 8, sizeof word);
  // Bit positions: fOutxCtsFlow 2 and fOutxDsrFlow 3 give 0xC; fDtrControl at bits 4-5 gives 0x30;
  // fOutX at bit 8 and fInX at bit 9 give 0x300; fRtsControl at bits 12-13 gives 0x3000.
  EXPECT_EQ(word, 0x333Cu);
}

}  // namespace
