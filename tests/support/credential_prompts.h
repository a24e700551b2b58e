// The credential prompt asked as the program asks it, with the automation
// handler answering for the user, and what came back.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/win32.h"
#include "ui/automation_hooks.h"

namespace varnel::test {

// What the program passes when "Connetti" needs a password.
constexpr DWORD kProgramsFlags = CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_EXPECT_CONFIRMATION |
                                 CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX | CREDUI_FLAGS_KEEP_USERNAME |
                                 CREDUI_FLAGS_ALWAYS_SHOW_UI;

struct UserAnswer {
  UserAnswer(std::string typed, bool ticked = false) : password(std::move(typed)), remember(ticked) {}
  std::string password;  // UTF-8, as typed
  bool remember;         // "Ricorda"
};

struct Asking {
  Asking(std::string to, std::optional<UserAnswer> answered, DWORD flagsGiven = kProgramsFlags,
         DWORD refusal = NO_ERROR)
      : target(std::move(to)), answer(std::move(answered)), flags(flagsGiven), authError(refusal) {}
  std::string target;
  std::optional<UserAnswer> answer;  // none: "Annulla"
  DWORD flags;
  DWORD authError;
  std::string userIn;  // the user-name buffer's content on the call
  BOOL saveIn = FALSE;
  ULONG passwordSize = 64;
};

struct Asked {
  DWORD result = 0;
  std::string user;  // the buffers afterwards
  std::string password;
  BOOL save = FALSE;
  std::optional<posix::ui::CredentialPromptCall> shown;  // none when the prompt was not shown
};

inline Asked Ask(const Asking& asking) {
  Asked asked;
  posix::ui::SetCredentialPromptHandler(
      [&](const posix::ui::CredentialPromptCall& call) -> std::optional<posix::ui::CredentialPromptAnswer> {
        asked.shown = call;
        if (!asking.answer) return std::nullopt;
        return posix::ui::CredentialPromptAnswer{posix::credentials::Secret(asking.answer->password),
                                                 asking.answer->remember};
      });
  char user[64] = {};
  asking.userIn.copy(user, sizeof user - 1);
  std::string password(asking.passwordSize, '\0');
  asked.save = asking.saveIn;
  CREDUI_INFOA info{sizeof(CREDUI_INFOA), nullptr, "Varnel ha bisogno della password della radio.",
                    "Password della radio", nullptr};
  asked.result =
      CredUIPromptForCredentialsA(&info, asking.target.c_str(), nullptr, asking.authError, user, sizeof user,
                                  password.data(), asking.passwordSize, &asked.save, asking.flags);
  posix::ui::SetCredentialPromptHandler(nullptr);
  asked.user = user;
  asked.password = password.c_str();
  return asked;
}

}  // namespace varnel::test
