/*
 * Checks the CString text class and the CStringArray list built on it, covering printf-style
 * formatting, substring bounds, comparison and concatenation, and checked indexing that raises
 * CInvalidArgException. It also covers the buffer access pattern where the caller writes raw
 * characters and the length is then taken back.
 */
#include "framework/core/string.h"

#include <gtest/gtest.h>

#include "framework/core/exception.h"

namespace {

TEST(CStringTest, FormatsLikePrintf) {
  CString text;
  text.Format("Errore nell'aprire la porta %d", 7);
  EXPECT_STREQ(text, "Errore nell'aprire la porta 7");
  text.Format("%s - %s ", "COM3", "USB Serial");
  EXPECT_STREQ(text, "COM3 - USB Serial ");
  text.Format("%s", "");
  EXPECT_TRUE(text.IsEmpty());
  const CString longText(std::string(5000, 'x').c_str());
  text.Format("<%s>", longText.GetString());
  // 5000 characters plus the two angle brackets give 5002, so long output is not cut short.
  EXPECT_EQ(text.GetLength(), 5002);
}

TEST(CStringTest, SubstringsClampToTheText) {
  const CString name("COM12");
  EXPECT_STREQ(name.Mid(3), "12");
  EXPECT_STREQ(name.Mid(3, 1), "1");
  EXPECT_STREQ(name.Mid(5), "");
  EXPECT_STREQ(name.Mid(9), "");
  // A negative start is clamped to 0, so Mid(-2, 2) takes the first two characters; starts at or
  // past the end give an empty string.
  EXPECT_STREQ(name.Mid(-2, 2), "CO");
  EXPECT_STREQ(name.Mid(1, 100), "OM12");
  EXPECT_STREQ(name.Left(3), "COM");
  // A negative count gives an empty string, and a count past the end gives the whole text.
  EXPECT_STREQ(name.Left(-1), "");
  EXPECT_STREQ(name.Left(10), "COM12");
}

TEST(CStringTest, ComparesAndConcatenates) {
  CString text("Var");
  text += "nel";
  text += CString(".");
  text += 'x';
  EXPECT_TRUE(text == "Varnel.x");
  EXPECT_TRUE(text == CString("Varnel.x"));
  EXPECT_FALSE(text == "Varnel");
  EXPECT_TRUE(CString("a") < CString("b"));
  EXPECT_STREQ(CString("COM") + "1", "COM1");
  EXPECT_STREQ("COM" + CString("2"), "COM2");
  // Compares ignoring case; Compare, by contrast, is case-sensitive and returns a positive value
  // when the text sorts after its argument.
  EXPECT_EQ(CString("com1").CompareNoCase("COM1"), 0);
  EXPECT_LT(CString("COM1").CompareNoCase("com2"), 0);
  EXPECT_GT(CString("b").Compare("a"), 0);
  // Assigning a null pointer is accepted and leaves the string empty.
  text = nullptr;
  EXPECT_TRUE(text.IsEmpty());
  text = "abc";
  // The source points into the string's own buffer one character in, so the assignment must read
  // it before it replaces the contents.
  text = text.GetString() + 1;  // assignment from its own characters
  EXPECT_STREQ(text, "bc");
}

TEST(CStringTest, IndexOutsideTheTextRaisesTheInvalidArgumentError) {
  CString text("ab");
  EXPECT_EQ(text.GetAt(1), 'b');
  text.SetAt(0, 'x');
  EXPECT_EQ(text[0], 'x');
  // For "ab" the only valid indexes are 0 and 1, so -1, 2 and 100 all fall outside.
  for (int index : {-1, 2, 100}) {
    try {
      text.GetAt(index);
      ADD_FAILURE() << "no error for index " << index;
    } catch (const CInvalidArgException& error) {
      EXPECT_EQ(error.GetErrorCode(), E_INVALIDARG);
      // The error carries E_INVALIDARG and this exact message text, which is what a message box
      // would show.
      EXPECT_STREQ(error.GetErrorMessage(), "Parametro non corretto.");
    }
    EXPECT_THROW(text.SetAt(index, 'y'), CInvalidArgException);
  }
}

TEST(CStringTest, BufferAccessTakesTheLengthFromTheTerminator) {
  CString text("old");
  char* buffer = text.GetBuffer(10);
  // GetBuffer(10) is used as room for 10 characters plus the terminator, hence the size of 11
  // passed to snprintf.
  std::snprintf(buffer, 11, "%s", "fresh");
  // With no argument the new length is taken from the first terminator: "fresh" gives 5.
  text.ReleaseBuffer();
  EXPECT_EQ(text.GetLength(), 5);
  EXPECT_STREQ(text, "fresh");
  text.GetBuffer(0);
  // An explicit length of 2 cuts the existing "fresh" to "fr", whatever the buffer holds after it.
  text.ReleaseBuffer(2);
  EXPECT_STREQ(text, "fr");
}

TEST(CStringArrayTest, KeepsItemsInOrder) {
  CStringArray items;
  EXPECT_TRUE(items.IsEmpty());
  // Add returns the index of the new item, starting at 0.
  EXPECT_EQ(items.Add("COM1"), 0);
  EXPECT_EQ(items.Add(CString("COM3")), 1);
  EXPECT_EQ(items.GetSize(), 2);
  EXPECT_EQ(items.GetCount(), 2);
  // The upper bound is size minus one, here 1.
  EXPECT_EQ(items.GetUpperBound(), 1);
  EXPECT_STREQ(items[1], "COM3");
  items[0] = "COM7";
  items.SetAt(1, "COM8");
  EXPECT_STREQ(items.GetAt(0), "COM7");
  EXPECT_STREQ(items.GetAt(1), "COM8");
  EXPECT_THROW(items.GetAt(2), CInvalidArgException);
  EXPECT_THROW(items.GetAt(-1), CInvalidArgException);
  items.RemoveAll();
  EXPECT_EQ(items.GetSize(), 0);
  // After RemoveAll even index 0 is out of range and raises the error.
  EXPECT_THROW(items.GetAt(0), CInvalidArgException);
}

}  // namespace
