/*
 * Keeps passwords by target in two process-wide maps behind one mutex and falls back to the
 * keyring functions. The first map holds pending passwords, the second the session's confirmed
 * ones. HoldPending fills the pending map. ConfirmPending moves an entry into the session map, or
 * drops both entries, and writes remembered passwords to the keyring after releasing the mutex.
 * FindPassword searches pending, then session, then the keyring.
 */
#include "credentials/credential_store.h"

#include <map>
#include <mutex>
#include <utility>

#include "api/win32_credui.h"
#include "credentials/keyring.h"
#include "kernel/last_failure.h"
#include "text/code_page.h"

namespace varnel::posix::credentials {
namespace {

struct Pending {
  Secret password;
  bool remember = false;
};

struct Memory {
  std::mutex mutex;
  std::map<std::string, Pending> pending;
  std::map<std::string, Secret> session;
};

// Never destroyed: an opening thread may still ask while the program ends.
Memory& Kept() {
  static Memory* const memory = new Memory;
  return *memory;
}

}  // namespace

std::optional<Secret> FindPassword(const std::string& target) {
  {
    Memory& kept = Kept();
    const std::lock_guard lock(kept.mutex);
    if (auto found = kept.pending.find(target); found != kept.pending.end())
      return found->second.password.Copy();
    if (auto found = kept.session.find(target); found != kept.session.end()) return found->second.Copy();
  }
  KeyringReply reply = LookUpInKeyring(target);
  if (!reply.answered)
    TraceFailure("keyring lookup", ERROR_NO_SUCH_LOGON_SESSION, target + ": " + reply.failure);
  // The result is empty both when the keyring found nothing and when it did not answer.
  return std::move(reply.password);
}

bool KeyringAvailable() {
  const KeyringReply reply = AskKeyringAnswers();
  if (!reply.answered) TraceFailure("keyring", ERROR_NO_SUCH_LOGON_SESSION, reply.failure);
  return reply.answered;
}

std::string UserNamedIn(std::string_view target) {
  const std::size_t scheme = target.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::string_view rest = target.substr(scheme + 3);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  const std::size_t at = authority.rfind('@');
  return at == std::string_view::npos ? std::string() : std::string(authority.substr(0, at));
}

void HoldPending(const std::string& target, Secret password, bool remember) {
  Memory& kept = Kept();
  const std::lock_guard lock(kept.mutex);
  kept.pending.insert_or_assign(target, Pending{std::move(password), remember});
}

DWORD ConfirmPending(const std::string& target, bool confirm) {
  Memory& kept = Kept();
  std::unique_lock lock(kept.mutex);
  auto pending = kept.pending.find(target);
  const bool wasPending = pending != kept.pending.end();
  if (!confirm) {
    if (wasPending) kept.pending.erase(pending);
    kept.session.erase(target);
    // Refusing forgets the session's password even when nothing was pending, but then reports
    // ERROR_NOT_FOUND.
    return wasPending ? NO_ERROR : ERROR_NOT_FOUND;
  }
  if (!wasPending) return ERROR_NOT_FOUND;
  Pending confirmed = std::move(pending->second);
  kept.pending.erase(pending);
  const Secret& confirmedPassword =
      kept.session.insert_or_assign(target, std::move(confirmed.password)).first->second;
  if (!confirmed.remember) return NO_ERROR;
  // Copied while the mutex is held, because once it is released another call may replace or erase
  // the map entry that confirmedPassword refers to.
  const Secret toWrite = confirmedPassword.Copy();
  lock.unlock();  // the keyring may take its time; others find the session's meanwhile
  const KeyringReply reply = StoreInKeyring(target, toWrite);
  if (reply.answered) return NO_ERROR;
  TraceFailure("CredUIConfirmCredentialsA", ERROR_NO_SUCH_LOGON_SESSION,
               "password per " + target + " non scritta nel portachiavi: " + reply.failure);
  return ERROR_NO_SUCH_LOGON_SESSION;
}

void ForgetSessionPasswords() {
  Memory& kept = Kept();
  const std::lock_guard lock(kept.mutex);
  kept.pending.clear();
  kept.session.clear();
}

}  // namespace varnel::posix::credentials

DWORD CredUIConfirmCredentialsA(PCSTR targetName, BOOL confirm) {
  // Null and empty names are refused before any conversion.
  if (targetName == nullptr || *targetName == '\0') return ERROR_INVALID_PARAMETER;
  return varnel::posix::credentials::ConfirmPending(varnel::text::Utf8FromWindowCodePage(targetName),
                                                    confirm != FALSE);
}
