// The credential prompt of CredUIPromptForCredentialsA: a small Qt dialog of
// the window system's own (no template of the program's), like a message
// box. Its widgets carry these object names, which the tests' automation
// finds them by. No Qt in this header.
#pragma once

namespace varnel::posix::ui::credential_prompt {

inline constexpr char kDialog[] = "varnelCredentialPrompt";
inline constexpr char kMessage[] = "message";
inline constexpr char kRefused[] = "refused";  // the radio did not accept the password
inline constexpr char kUser[] = "user";
inline constexpr char kPassword[] = "password";
inline constexpr char kRemember[] = "remember";  // "Ricorda"
inline constexpr char kNote[] = "note";          // why "Ricorda" is disabled

}  // namespace varnel::posix::ui::credential_prompt
