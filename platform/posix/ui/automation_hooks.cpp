/*
 * Keeps the test handlers in file-level std::function globals. Answer functions give an empty
 * optional when no handler is set, so the caller shows the real UI, and otherwise give the
 * handler's result. Notify functions post the handler call with a queued invocation, so it runs
 * from the event loop then serving events, the dialog's or prompt's own.
 */
#include "ui/automation_hooks.h"

#include <QApplication>

namespace varnel::posix::ui {
namespace {

std::function<int(const MessageBoxCall&)> g_messageBoxHandler;
std::function<void(HWND)> g_modalDialogHandler;
std::function<std::optional<std::string>(const SaveFileDialogCall&)> g_saveFileDialogHandler;
std::function<std::optional<CredentialPromptAnswer>(const CredentialPromptCall&)> g_credentialPromptHandler;
std::function<void()> g_credentialPromptShownHandler;

}  // namespace

void SetMessageBoxHandler(std::function<int(const MessageBoxCall&)> handler) {
  g_messageBoxHandler = std::move(handler);
}

void SetModalDialogHandler(std::function<void(HWND)> handler) { g_modalDialogHandler = std::move(handler); }

std::optional<int> AnswerMessageBox(const MessageBoxCall& call) {
  // Empty means no handler; any int is the handler's button id.
  if (!g_messageBoxHandler) return std::nullopt;
  return g_messageBoxHandler(call);
}

void SetSaveFileDialogHandler(std::function<std::optional<std::string>(const SaveFileDialogCall&)> handler) {
  g_saveFileDialogHandler = std::move(handler);
}

// The outer optional says whether a handler is set; an empty inner one is the handler's cancel.
std::optional<std::optional<std::string>> AnswerSaveFileDialog(const SaveFileDialogCall& call) {
  if (!g_saveFileDialogHandler) return std::nullopt;
  return g_saveFileDialogHandler(call);
}

void SetCredentialPromptHandler(
    std::function<std::optional<CredentialPromptAnswer>(const CredentialPromptCall&)> handler) {
  g_credentialPromptHandler = std::move(handler);
}

std::optional<std::optional<CredentialPromptAnswer>> AnswerCredentialPrompt(
    const CredentialPromptCall& call) {
  if (!g_credentialPromptHandler) return std::nullopt;
  return g_credentialPromptHandler(call);
}

void SetCredentialPromptShownHandler(std::function<void()> handler) {
  g_credentialPromptShownHandler = std::move(handler);
}

void NotifyCredentialPromptShown() {
  if (!g_credentialPromptShownHandler) return;
  QMetaObject::invokeMethod(
      QApplication::instance(),
      [] {
        // Checked again when it runs, as the handler may have been removed after the call was
        // queued.
        if (g_credentialPromptShownHandler) g_credentialPromptShownHandler();
      },
      Qt::QueuedConnection);
}

void NotifyModalDialogShown(HWND dialog) {
  if (!g_modalDialogHandler) return;
  QMetaObject::invokeMethod(
      QApplication::instance(),
      [dialog] {
        // Skips a dialog destroyed before the queued call ran, and a handler removed meanwhile.
        if (g_modalDialogHandler && IsWindow(dialog)) g_modalDialogHandler(dialog);
      },
      Qt::QueuedConnection);
}

}  // namespace varnel::posix::ui
