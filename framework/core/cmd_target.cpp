/*
 * Finds a message's handler by walking an object's message tables, its own class first and then
 * each base through the base pointer, and runs the command handlers found that way.
 */
#include "framework/core/cmd_target.h"

const MessageTable* CCmdTarget::GetThisMessageTable() {
  static const MessageTableEntry entries[] = {{0, 0, 0, nullptr}};
  static const MessageTable table{nullptr, entries};
  return &table;
}

MessageHandler CCmdTarget::FindHandler(UINT message, WPARAM wParam) const {
  const UINT id = LOWORD(wParam);
  const UINT notifyCode = HIWORD(wParam);
  for (const MessageTable* table = GetMessageTable(); table != nullptr;
       table = table->base != nullptr ? table->base() : nullptr) {
    for (const MessageTableEntry* entry = table->entries; entry->handler != nullptr; ++entry) {
      if (entry->message != message) continue;
      if (message == WM_COMMAND && (entry->id != id || entry->notifyCode != notifyCode)) continue;
      return entry->handler;
    }
  }
  return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, UINT notifyCode) {
  // Puts the id in the low word and the code in the high word, the layout FindHandler splits apart
  // again; id 1001 with code 0 gives wParam 1001.
  const WPARAM wParam = (static_cast<WPARAM>(notifyCode & 0xFFFF) << 16) | (id & 0xFFFF);
  MessageHandler handler = FindHandler(WM_COMMAND, wParam);
  if (handler == nullptr) return FALSE;
  handler(*this, wParam, 0);
  return TRUE;
}
