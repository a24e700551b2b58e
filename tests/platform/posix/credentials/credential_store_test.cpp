// The password of a network radio from the prompt to the login, where no
// keyring runs (the session bus points at a socket that does not exist): held
// pending, kept for the session or forgotten, never written to the keyring,
// and what the prompt shows for each way the program asks.
#include "credentials/credential_store.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "credential_prompts.h"
#include "platform/win32.h"
#include "test_support.h"

namespace varnel::test {
namespace {

using posix::credentials::ConfirmPending;
using posix::credentials::FindPassword;
using posix::credentials::Secret;

// A password is never printed or turned into text by accident.
static_assert(!std::is_convertible_v<Secret, std::string_view>);
// Secret converts neither to string_view nor to std::string, and cannot be copied implicitly; the
// last test shows an explicit Copy().
static_assert(!std::is_convertible_v<Secret, std::string>);
static_assert(!std::is_copy_constructible_v<Secret>);
// True when a value of T can be streamed to an ostream; asserting it false for Secret means no
// operator<< accepts it.
template <typename T>
concept Printable = requires(std::ostream& out, const T& value) {
  out << value;
};
static_assert(!Printable<Secret>);

// The user part "op" sits between "//" and "@", as UserNamedIn's cases show.
constexpr char kTarget[] = "icom://op@radio.lan:50001";

// The stored password for `target` as plain text, or "<nothing>" when FindPassword finds none, so
// expectations compare strings.
std::string Found(const std::string& target) {
  const std::optional<Secret> found = FindPassword(target);
  return found ? std::string(found->Reveal()) : "<nothing>";
}

class NoKeyring : public ::testing::Test {
 protected:
  // Session passwords live in the process, so they are forgotten before and after each test to
  // keep tests apart.
  void SetUp() override { posix::credentials::ForgetSessionPasswords(); }
  void TearDown() override { posix::credentials::ForgetSessionPasswords(); }

  ScopedTempDir dir_;
  // Declared after dir_, so dir_ is built first and its path exists for the address; nothing ever
  // listens on "no-bus", so the keyring is unreachable.
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()};
};

// The program's flow: the answer is found while the login is tried, and once
// confirmed it stays the session's until the program ends.
TEST_F(NoKeyring, ConfirmedAnswerIsTheSessions) {
  // The answer is pending: the retried open finds it before any confirmation, and save stays FALSE
  // because the answer left the box unticked.
  const Asked asked = Ask({kTarget, UserAnswer{"segreto-1"}});
  ASSERT_EQ(asked.result, NO_ERROR);
  EXPECT_EQ(asked.user, "op");
  EXPECT_EQ(asked.password, "segreto-1");
  EXPECT_EQ(asked.save, FALSE);
  EXPECT_EQ(Found(kTarget), "segreto-1") << "the retried open finds the pending answer";

  // TRUE turns the pending answer into the session's password.
  EXPECT_EQ(CredUIConfirmCredentialsA(kTarget, TRUE), NO_ERROR);
  EXPECT_EQ(Found(kTarget), "segreto-1");
  // The pending answer was used up by the first confirmation.
  EXPECT_EQ(CredUIConfirmCredentialsA(kTarget, TRUE), ERROR_NOT_FOUND) << "nothing is pending any more";
  EXPECT_EQ(Found(kTarget), "segreto-1");
  // Passwords are held per whole target, so the same user on another host finds nothing.
  EXPECT_EQ(Found("icom://op@other.lan:50001"), "<nothing>");
}

// A refused answer is forgotten, and with it the session's password that the
// radio no longer takes.
TEST_F(NoKeyring, RefusedAnswerIsForgottenWithTheSessions) {
  ASSERT_EQ(Ask({kTarget, UserAnswer{"vecchia-1"}}).result, NO_ERROR);
  ASSERT_EQ(CredUIConfirmCredentialsA(kTarget, TRUE), NO_ERROR);

  // The fourth field reports that the last login failed.
  const Asked again = Ask({kTarget, UserAnswer{"nuova-22"}, kProgramsFlags, ERROR_LOGON_FAILURE});
  ASSERT_EQ(again.result, NO_ERROR);
  // A pending answer takes precedence over the session's password.
  EXPECT_EQ(Found(kTarget), "nuova-22") << "the newest answer is tried, not the session's";
  // FALSE drops the pending answer and the session's password with it.
  EXPECT_EQ(CredUIConfirmCredentialsA(kTarget, FALSE), NO_ERROR);
  EXPECT_EQ(Found(kTarget), "<nothing>");
  // A second FALSE finds nothing left.
  EXPECT_EQ(CredUIConfirmCredentialsA(kTarget, FALSE), ERROR_NOT_FOUND);
}

TEST_F(NoKeyring, ConfirmingWhatIsNotPendingFindsNothing) {
  EXPECT_EQ(CredUIConfirmCredentialsA(kTarget, TRUE), ERROR_NOT_FOUND);
  EXPECT_EQ(CredUIConfirmCredentialsA(kTarget, FALSE), ERROR_NOT_FOUND);
  // An empty or null target is a bad call, not one that merely finds nothing.
  EXPECT_EQ(CredUIConfirmCredentialsA("", TRUE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CredUIConfirmCredentialsA(nullptr, TRUE), ERROR_INVALID_PARAMETER);

  // A session's password alone is forgotten by FALSE all the same.
  ASSERT_EQ(Ask({kTarget, UserAnswer{"segreto-1"}}).result, NO_ERROR);
  ASSERT_EQ(CredUIConfirmCredentialsA(kTarget, TRUE), NO_ERROR);
  // FALSE with nothing pending returns ERROR_NOT_FOUND, yet the session's password is still
  // removed.
  EXPECT_EQ(CredUIConfirmCredentialsA(kTarget, FALSE), ERROR_NOT_FOUND);
  EXPECT_EQ(Found(kTarget), "<nothing>");
}

TEST_F(NoKeyring, CancelledPromptKeepsNothingAndLeavesTheBuffers) {
  // A nullopt answer means the user cancels the prompt.
  Asking asking{kTarget, std::nullopt};
  // The user buffer's contents before the call; a cancelled prompt leaves them as they were.
  asking.userIn = "op";
  const Asked asked = Ask(asking);
  EXPECT_EQ(asked.result, ERROR_CANCELLED);
  EXPECT_TRUE(asked.shown.has_value());
  EXPECT_EQ(asked.user, "op");
  EXPECT_EQ(asked.password, "");
  EXPECT_EQ(Found(kTarget), "<nothing>");
  // Nothing is pending after a cancel, so there is nothing to confirm.
  EXPECT_EQ(CredUIConfirmCredentialsA(kTarget, TRUE), ERROR_NOT_FOUND);
}

// Where no keyring answers, "Ricorda" is shown disabled; an answer that asks
// to remember all the same (as a box ticked before the keyring went away)
// is kept in memory, and the confirmation says that the keyring was not
// written. The trace says so too, without the password.
TEST_F(NoKeyring, RememberingIsRefusedAndThePasswordKeptInMemory) {
  // The fixture's missing bus makes the keyring unavailable.
  EXPECT_FALSE(posix::credentials::KeyringAvailable());
  ScopedEnv trace("VARNEL_TRACE_ERRORS", "1");
  ::testing::internal::CaptureStderr();
  // The second field of UserAnswer ticks "remember".
  const Asked asked = Ask({kTarget, UserAnswer{"ricordami-9", true}});
  ASSERT_EQ(asked.result, NO_ERROR);
  ASSERT_TRUE(asked.shown.has_value());
  EXPECT_TRUE(asked.shown->saveBoxShown);
  EXPECT_FALSE(asked.shown->saveBoxEnabled);
  EXPECT_EQ(asked.save, TRUE);
  // The keyring was not written: ERROR_NO_SUCH_LOGON_SESSION, which is 1312, as the trace check
  // below expects.
  EXPECT_EQ(CredUIConfirmCredentialsA(kTarget, TRUE), ERROR_NO_SUCH_LOGON_SESSION);
  const std::string traced = ::testing::internal::GetCapturedStderr();
  // The password is still kept in memory despite the error.
  EXPECT_EQ(Found(kTarget), "ricordami-9");
  EXPECT_NE(traced.find("CredUIConfirmCredentialsA failed with 1312"), std::string::npos) << traced;
  // The trace names the target but never the password.
  EXPECT_NE(traced.find(kTarget), std::string::npos) << traced;
  EXPECT_EQ(traced.find("ricordami-9"), std::string::npos) << traced;
}

// Without a confirmation to wait for, the answer is kept at once (and a
// remembered one tried on the keyring at once); DO_NOT_PERSIST never goes to
// the keyring and only reports the box.
TEST_F(NoKeyring, WithoutConfirmationTheAnswerIsKeptAtOnce) {
  // Without EXPECT_CONFIRMATION the answer is kept at once and nothing is left pending.
  const DWORD atOnce = kProgramsFlags & ~CREDUI_FLAGS_EXPECT_CONFIRMATION;
  EXPECT_EQ(Ask({kTarget, UserAnswer{"subito-11"}, atOnce}).result, NO_ERROR);
  EXPECT_EQ(CredUIConfirmCredentialsA(kTarget, TRUE), ERROR_NOT_FOUND);
  EXPECT_EQ(Found(kTarget), "subito-11");

  // A remembered answer tries the keyring at once and fails, yet is still kept in memory.
  EXPECT_EQ(Ask({kTarget, UserAnswer{"subito-22", true}, atOnce}).result, ERROR_NO_SUCH_LOGON_SESSION);
  EXPECT_EQ(Found(kTarget), "subito-22");

  // With DO_NOT_PERSIST the call succeeds and reports the ticked box, and the answer is kept in
  // memory.
  const Asked notPersisted =
      Ask({kTarget, UserAnswer{"subito-33", true}, atOnce | CREDUI_FLAGS_DO_NOT_PERSIST});
  EXPECT_EQ(notPersisted.result, NO_ERROR);
  EXPECT_EQ(notPersisted.save, TRUE);
  EXPECT_EQ(Found(kTarget), "subito-33");
}

// Without ALWAYS_SHOW_UI a known password is handed back unasked, unless the
// radio has just refused it.
TEST_F(NoKeyring, KnownPasswordIsHandedBackWithoutAskingUnlessRefused) {
  ASSERT_EQ(Ask({kTarget, UserAnswer{"nota-1234"}}).result, NO_ERROR);
  ASSERT_EQ(CredUIConfirmCredentialsA(kTarget, TRUE), NO_ERROR);
  // Without ALWAYS_SHOW_UI a known password may be returned without a prompt.
  const DWORD unlessKnown = kProgramsFlags & ~CREDUI_FLAGS_ALWAYS_SHOW_UI;

  // The answer is never read, because no prompt appears; the session's password and the target's
  // user come back.
  const Asked known = Ask({kTarget, UserAnswer{"mai-chiesta"}, unlessKnown});
  EXPECT_EQ(known.result, NO_ERROR);
  EXPECT_FALSE(known.shown.has_value());
  EXPECT_EQ(known.password, "nota-1234");
  EXPECT_EQ(known.user, "op");

  // A prompt appears after INCORRECT_PASSWORD, after a logon failure, with the program's usual
  // flags (which show the UI), and for a target with no known password.
  EXPECT_TRUE(Ask({kTarget, UserAnswer{"altra-1"}, unlessKnown | CREDUI_FLAGS_INCORRECT_PASSWORD}).shown);
  EXPECT_TRUE(Ask({kTarget, UserAnswer{"altra-2"}, unlessKnown, ERROR_LOGON_FAILURE}).shown);
  EXPECT_TRUE(Ask({kTarget, UserAnswer{"altra-3"}}).shown);
  EXPECT_TRUE(Ask({"icom://op@nuova.lan", UserAnswer{"altra-4"}, unlessKnown}).shown);
}

// The calls cross in the window's code page; inside, and to the keyring,
// target and password are UTF-8.
TEST_F(NoKeyring, TextsCrossInTheWindowsCodePage) {
  // A single non-ASCII byte in the window's code page.
  const std::string windowTarget = "icom://Jos\xE9@radio.lan";
  const Asked asked = Ask({windowTarget, UserAnswer{"caff\xC3\xA8-1234"}});
  ASSERT_EQ(asked.result, NO_ERROR);
  EXPECT_EQ(asked.user, "Jos\xE9");
  // The UTF-8 answer comes back to the caller converted to the code page.
  EXPECT_EQ(asked.password, "caff\xE8-1234");
  // Stored under the UTF-8 form of the target, with the password in UTF-8.
  EXPECT_EQ(Found("icom://Jos\xC3\xA9@radio.lan"), "caff\xC3\xA8-1234");
  // Confirming with the code-page target finds the pending entry, so both calls convert the target
  // the same way.
  EXPECT_EQ(CredUIConfirmCredentialsA(windowTarget.c_str(), TRUE), NO_ERROR);
}

// What a prompt must show for one way of calling.
struct ShownCase {
  const char* name;
  Asking asking;
  const char* user;
  bool userEditable;
  bool refused;
  bool saveBoxShown;
  bool saveChecked;
};

// Makes gtest print a failing case by its name.
void PrintTo(const ShownCase& c, std::ostream* out) { *out << c.name; }

// Each case runs without a keyring and with the fixture's clean session.
class WhatThePromptShows : public NoKeyring, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(WhatThePromptShows, AsTheCallAsks) {
  const ShownCase& c = GetParam();
  Asking asking = c.asking;
  // An answer is always given, so every case succeeds and records what was shown.
  asking.answer = UserAnswer{"qualsiasi"};
  const Asked asked = Ask(asking);
  ASSERT_EQ(asked.result, NO_ERROR);
  ASSERT_TRUE(asked.shown.has_value());
  const posix::ui::CredentialPromptCall& shown = *asked.shown;
  EXPECT_EQ(shown.caption, "Password della radio");
  EXPECT_EQ(shown.message, "Varnel ha bisogno della password della radio.");
  EXPECT_EQ(shown.target, asking.target);
  EXPECT_EQ(shown.user, c.user);
  EXPECT_EQ(shown.userEditable, c.userEditable);
  EXPECT_EQ(shown.passwordRefused, c.refused);
  EXPECT_EQ(shown.saveBoxShown, c.saveBoxShown);
  // The box is never enabled, because no keyring answers.
  EXPECT_FALSE(shown.saveBoxEnabled);
  EXPECT_EQ(shown.saveChecked, c.saveChecked);
  EXPECT_EQ(asked.user, c.user);
}

// The call is taken by value and changed, leaving kAsUsual untouched.
Asking With(Asking asking, void (*change)(Asking&)) {
  change(asking);
  return asking;
}

// The program's usual call; each case's answer is set in the test.
const Asking kAsUsual{kTarget, std::nullopt};

// The password shows as refused only for INCORRECT_PASSWORD or a logon failure, not for
// ERROR_NOT_AUTHENTICATED. The user is editable only without KEEP_USERNAME. userIn takes
// precedence over the user in the target, and a target without a user gives "".
INSTANTIATE_TEST_SUITE_P(
    Cases, WhatThePromptShows,
    ::testing::Values(ShownCase{"AsTheProgramAsks", kAsUsual, "op", false, false, true, false},
                      ShownCase{"IncorrectPassword",
                                With(kAsUsual, [](Asking& a) { a.flags |= CREDUI_FLAGS_INCORRECT_PASSWORD; }),
                                "op", false, true, true, false},
                      ShownCase{"LogonFailure",
                                With(kAsUsual, [](Asking& a) { a.authError = ERROR_LOGON_FAILURE; }), "op",
                                false, true, true, false},
                      ShownCase{"NotYetAuthenticated",
                                With(kAsUsual, [](Asking& a) { a.authError = ERROR_NOT_AUTHENTICATED; }),
                                "op", false, false, true, false},
                      ShownCase{"UserFromTheBuffer", With(kAsUsual, [](Asking& a) { a.userIn = "altro"; }),
                                "altro", false, false, true, false},
                      ShownCase{"TargetWithoutUser",
                                With(kAsUsual, [](Asking& a) { a.target = "icom://radio.lan:50001"; }), "",
                                false, false, true, false},
                      ShownCase{"UserMayBeChanged",
                                With(kAsUsual, [](Asking& a) { a.flags &= ~CREDUI_FLAGS_KEEP_USERNAME; }),
                                "op", true, false, true, false},
                      ShownCase{"SaveBoxFirstTicked", With(kAsUsual, [](Asking& a) { a.saveIn = TRUE; }),
                                "op", false, false, true, true},
                      ShownCase{"NotPersistedHasNoBox",
                                With(kAsUsual,
                                     [](Asking& a) {
                                       // Sets DO_NOT_PERSIST and clears SHOW_SAVE_CHECK_BOX; with
                                       // both, no box is shown.
                                       a.flags = (a.flags | CREDUI_FLAGS_DO_NOT_PERSIST) &
                                                 ~CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX;
                                     }),
                                "op", false, false, false, false}),
    [](const ::testing::TestParamInfo<ShownCase>& info) { return std::string(info.param.name); });

TEST_F(NoKeyring, PromptWithoutTextsNamesTheTarget) {
  posix::ui::CredentialPromptCall shown{};
  // Records the call and returns no answer, which cancels the prompt.
  posix::ui::SetCredentialPromptHandler([&](const posix::ui::CredentialPromptCall& call) {
    shown = call;
    return std::optional<posix::ui::CredentialPromptAnswer>();
  });
  char user[32] = {};
  char password[32] = {};
  // No CREDUI_INFOA, so neither caption nor message is given by the caller.
  EXPECT_EQ(CredUIPromptForCredentialsA(nullptr, kTarget, nullptr, 0, user, sizeof user, password,
                                        sizeof password, nullptr, CREDUI_FLAGS_GENERIC_CREDENTIALS),
            ERROR_CANCELLED);
  // Reset, so later tests do not use this handler.
  posix::ui::SetCredentialPromptHandler(nullptr);
  EXPECT_FALSE(shown.caption.empty());
  // Without a given message, the one shown names the target.
  EXPECT_NE(shown.message.find(kTarget), std::string::npos) << shown.message;
}

// Calls Windows refuses before showing anything, and answers that do not fit
// the caller's buffers.
TEST_F(NoKeyring, RefusedCalls) {
  // Set if any of these calls reaches the prompt.
  bool asked = false;
  posix::ui::SetCredentialPromptHandler([&](const posix::ui::CredentialPromptCall&) {
    asked = true;
    return std::optional<posix::ui::CredentialPromptAnswer>();
  });
  // Eight bytes: "operatore" from the last target needs 9 plus its terminator.
  char user[8] = {};
  char password[8] = {};
  BOOL save = FALSE;
  CREDUI_INFOA info{sizeof(CREDUI_INFOA), nullptr, nullptr, nullptr, nullptr};
  // cbSize one byte short of the structure.
  CREDUI_INFOA badSize{sizeof(CREDUI_INFOA) - 1, nullptr, nullptr, nullptr, nullptr};
  int reserved = 0;
  struct Call {
    const char* name;
    PCREDUI_INFOA info;
    const char* target;
    PVOID reserved;
    PSTR user;
    ULONG userSize;
    PSTR password;
    ULONG passwordSize;
    BOOL* save;
    DWORD expected;
  };
  // Each call breaks one rule; the last fails only because the target's user does not fit the user
  // buffer.
  const std::vector<Call> calls = {
      {"no target", &info, nullptr, nullptr, user, sizeof user, password, sizeof password, &save,
       ERROR_INVALID_PARAMETER},
      {"empty target", &info, "", nullptr, user, sizeof user, password, sizeof password, &save,
       ERROR_INVALID_PARAMETER},
      {"info of another size", &badSize, "icom://a@b", nullptr, user, sizeof user, password, sizeof password,
       &save, ERROR_INVALID_PARAMETER},
      {"reserved given", &info, "icom://a@b", &reserved, user, sizeof user, password, sizeof password, &save,
       ERROR_INVALID_PARAMETER},
      {"no user buffer", &info, "icom://a@b", nullptr, nullptr, sizeof user, password, sizeof password, &save,
       ERROR_INVALID_PARAMETER},
      {"empty user buffer", &info, "icom://a@b", nullptr, user, 0, password, sizeof password, &save,
       ERROR_INVALID_PARAMETER},
      {"no password buffer", &info, "icom://a@b", nullptr, user, sizeof user, nullptr, sizeof password, &save,
       ERROR_INVALID_PARAMETER},
      {"empty password buffer", &info, "icom://a@b", nullptr, user, sizeof user, password, 0, &save,
       ERROR_INVALID_PARAMETER},
      {"save box without save", &info, "icom://a@b", nullptr, user, sizeof user, password, sizeof password,
       nullptr, ERROR_INVALID_PARAMETER},
      {"user longer than its buffer", &info, "icom://operatore@b", nullptr, user, sizeof user, password,
       sizeof password, &save, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Call& call : calls) {
    EXPECT_EQ(CredUIPromptForCredentialsA(call.info, call.target, call.reserved, 0, call.user, call.userSize,
                                          call.password, call.passwordSize, call.save, kProgramsFlags),
              call.expected)
        << call.name;
  }
  posix::ui::SetCredentialPromptHandler(nullptr);
  // Each bad call is refused before any prompt appears.
  EXPECT_FALSE(asked) << "the prompt was shown for a call refused";

  Asking tooLong{kTarget, UserAnswer{"piu-lunga-del-buffer"}};
  // The 20-character answer cannot fit 8 bytes: the call fails, the buffer stays empty and nothing
  // is stored.
  tooLong.passwordSize = 8;
  const Asked answered = Ask(tooLong);
  EXPECT_EQ(answered.result, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(answered.password, "");
  EXPECT_EQ(Found(kTarget), "<nothing>");
}

TEST(UserNamedIn, TheUserPartOfTheTarget) {
  const struct {
    const char* target;
    const char* user;
  } cases[] = {
      {"icom://op@radio.lan:50001", "op"},
      {"icom://op@radio.lan", "op"},
      {"icom://radio.lan:50001", ""},
      {"icom://@radio.lan", ""},
      {"icom://a@b@radio.lan", "a@b"},
      {"icom://radio.lan/x@y", ""},
      {"op@radio.lan", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(posix::credentials::UserNamedIn(c.target), c.user) << c.target;
}

TEST(Secret, MovedFromHoldsNothing) {
  Secret first("segreto-1");
  Secret second = std::move(first);
  // A moved-from Secret is empty and its c_str() is "", not a dangling pointer.
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): what is left behind is the point
  EXPECT_STREQ(first.c_str(), "");
  EXPECT_EQ(second.Reveal(), "segreto-1");
  EXPECT_STREQ(second.c_str(), "segreto-1");
  // Copy() is the only way to duplicate a Secret; both then reveal the same text.
  first = second.Copy();
  EXPECT_EQ(first.Reveal(), "segreto-1");
  EXPECT_EQ(second.Reveal(), "segreto-1");
}

}  // namespace
}  // namespace varnel::test
