// The credential prompt's own dialog, headless, driven through its widgets
// as a user would, where no keyring runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "credential_prompts.h"
#include "credentials/credential_store.h"
#include "platform/win32.h"
#include "test_support.h"
#include "ui/ui_automation.h"

namespace varnel::test {
namespace {

namespace ui = posix::ui;

// Target passed to every prompt and looked up afterwards in the credential store.
constexpr char kTarget[] = "icom://op@radio.lan:50001";

class CredentialPrompt : public ::testing::Test {
 protected:
  // Session passwords are forgotten before and after each test, so a password that FindPassword
  // finds can only have come from this test's prompt.
  void SetUp() override { posix::credentials::ForgetSessionPasswords(); }
  void TearDown() override {
    // The handler lambdas capture the test's locals by reference, so the handler is cleared before
    // those locals go out of scope.
    ui::SetCredentialPromptShownHandler(nullptr);
    posix::credentials::ForgetSessionPasswords();
  }

  // The program's call, after a refused login; the handler plays the user.
  DWORD Prompt() {
    CREDUI_INFOA info{sizeof(CREDUI_INFOA), nullptr, "Varnel ha bisogno della password della radio.",
                      "Password della radio", nullptr};
    // Passing ERROR_LOGON_FAILURE makes the dialog show a refusal text; each buffer is passed with
    // its full 64-byte size.
    return CredUIPromptForCredentialsA(&info, kTarget, nullptr, ERROR_LOGON_FAILURE, user_, sizeof user_,
                                       password_, sizeof password_, &save_, kProgramsFlags);
  }

  ScopedTempDir dir_;
  // dir_ is declared first, so it already exists when this member is built from its path; the bus
  // address names a socket where nothing listens, so no keyring can be reached.
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()};
  char user_[64] = {};
  char password_[64] = {};
  BOOL save_ = FALSE;
};

// The handler runs while the dialog is up: it records the view, types a password, clicks the
// disabled "Ricorda" box and presses OK; afterwards the caller's buffers and the store are
// checked.
TEST_F(CredentialPrompt, ShowsTheCallAndIsFilledThroughItsWidgets) {
  ui::CredentialPromptView seen;
  bool rememberStaysUnticked = false;
  ui::SetCredentialPromptShownHandler([&] {
    seen = ui::ViewCredentialPrompt();
    ui::TypeCredentialPassword("Caff\xE8-42");
    ui::ClickRemember();  // disabled: a click does nothing
    // Reading the view again after the click shows whether the disabled box changed.
    rememberStaysUnticked = !ui::ViewCredentialPrompt().rememberChecked;
    ui::ClickCredentialPromptButton("OK");
  });
  ASSERT_EQ(Prompt(), NO_ERROR);

  ASSERT_TRUE(seen.open);
  EXPECT_EQ(seen.title, "Password della radio");
  EXPECT_EQ(seen.message, "Varnel ha bisogno della password della radio.");
  EXPECT_NE(seen.refusal.find("non ha accettato la password"), std::string::npos) << seen.refusal;
  EXPECT_EQ(seen.user, "op");
  EXPECT_FALSE(seen.userEditable);
  EXPECT_FALSE(seen.passwordEchoes);
  EXPECT_TRUE(seen.passwordHasFocus);
  EXPECT_TRUE(seen.rememberShown);
  EXPECT_EQ(seen.rememberLabel, "Ricorda");
  EXPECT_FALSE(seen.rememberEnabled);
  EXPECT_FALSE(seen.rememberChecked);
  EXPECT_TRUE(rememberStaysUnticked);
  EXPECT_NE(seen.note.find("portachiavi"), std::string::npos) << seen.note;
  EXPECT_NE(std::find(seen.buttons.begin(), seen.buttons.end(), "OK"), seen.buttons.end());
  EXPECT_NE(std::find(seen.buttons.begin(), seen.buttons.end(), "Annulla"), seen.buttons.end());

  EXPECT_STREQ(user_, "op");
  // The caller's buffer gets the one-byte form that was typed, while the store below keeps the
  // two-byte form of the same character.
  EXPECT_STREQ(password_, "Caff\xE8-42");
  EXPECT_EQ(save_, FALSE);
  // The password is kept for the session even though save_ stayed FALSE.
  const std::optional<posix::credentials::Secret> pending = posix::credentials::FindPassword(kTarget);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->Reveal(), "Caff\xC3\xA8-42");
}

// Typing a password and then pressing "Annulla" gives ERROR_CANCELLED, leaves the password buffer
// empty and stores nothing for the target.
TEST_F(CredentialPrompt, AnnullaCancels) {
  bool shown = false;
  ui::SetCredentialPromptShownHandler([&] {
    shown = ui::ViewCredentialPrompt().open;
    ui::TypeCredentialPassword("mai-usata");
    ui::ClickCredentialPromptButton("Annulla");
  });
  EXPECT_EQ(Prompt(), ERROR_CANCELLED);
  EXPECT_TRUE(shown);
  EXPECT_STREQ(password_, "");
  EXPECT_FALSE(posix::credentials::FindPassword(kTarget).has_value());
}

}  // namespace
}  // namespace varnel::test
