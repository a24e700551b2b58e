// Message tables. A class that handles messages declares DECLARE_MESSAGE_MAP()
// and lists its handlers between BEGIN_MESSAGE_MAP(Class, BaseClass) and
// END_MESSAGE_MAP(). Lookup starts at the object's own table and goes on in its
// base classes' tables; the first entry that matches wins. Each entry calls its
// handler through a small function that knows the handler's exact signature, so
// a handler of the wrong type does not compile.
#pragma once

#include "platform/win32.h"

// Marks message handlers in class declarations.
#define afx_msg

class CCmdTarget;

using MessageHandler = LRESULT (*)(CCmdTarget& target, WPARAM wParam, LPARAM lParam);

struct MessageTableEntry {
  UINT message;            // the window message; WM_COMMAND for commands and notifications
  UINT notifyCode;         // WM_COMMAND only: the notification code (0 for a command)
  UINT id;                 // WM_COMMAND only: the control or command id
  MessageHandler handler;  // null ends a table
};

struct MessageTable {
  const MessageTable* (*base)();  // the base class's table; null for the root
  const MessageTableEntry* entries;
};

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;

  // The handler of this object's tables for a window message (for WM_COMMAND,
  // matched by the id and notification code in wParam), or null.
  MessageHandler FindHandler(UINT message, WPARAM wParam) const;

  // Runs the handler of a command (WM_COMMAND id and notification code) when
  // one is listed; returns whether there was one.
  BOOL OnCmdMsg(UINT id, UINT notifyCode);

 protected:
  static const MessageTable* GetThisMessageTable();
  virtual const MessageTable* GetMessageTable() const { return GetThisMessageTable(); }
};

#define DECLARE_MESSAGE_MAP()                           \
 protected:                                             \
  static const MessageTable* GetThisMessageTable();     \
  const MessageTable* GetMessageTable() const override; \
                                                        \
 private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                            \
  const MessageTable* theClass::GetMessageTable() const { return GetThisMessageTable(); } \
  const MessageTable* theClass::GetThisMessageTable() {                                   \
    using ThisClass = theClass;                                                           \
    using TheBaseClass = baseClass;                                                       \
    static const MessageTableEntry entries[] = {
#define END_MESSAGE_MAP()                                                       \
  { 0, 0, 0, nullptr }                                                          \
  }                                                                             \
  ;                                                                             \
  static const MessageTable table{&TheBaseClass::GetThisMessageTable, entries}; \
  return &table;                                                                \
  }

// A notification code from control `id` (WM_COMMAND); handler void fn().
#define ON_CONTROL(code, id, memberFxn)                                                    \
  {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id),                             \
   [](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT {                                     \
     (static_cast<ThisClass&>(target).*(static_cast<void (ThisClass::*)()>(memberFxn)))(); \
     return 0;                                                                             \
   }},
// A command (menu, accelerator, button click); handler void fn().
#define ON_COMMAND(id, memberFxn) ON_CONTROL(0, id, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)

// Any message; handler LRESULT fn(WPARAM, LPARAM).
#define ON_MESSAGE(message, memberFxn)                                                                 \
  {static_cast<UINT>(message), 0, 0, [](CCmdTarget& target, WPARAM wParam, LPARAM lParam) -> LRESULT { \
     return (static_cast<ThisClass&>(target).*                                                         \
             (static_cast<LRESULT (ThisClass::*)(WPARAM, LPARAM)>(memberFxn)))(wParam, lParam);        \
   }},

// Any message; handler void fn().
#define ON_MESSAGE_VOID(message, memberFxn)                                                \
  {static_cast<UINT>(message), 0, 0, [](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT {   \
     (static_cast<ThisClass&>(target).*(static_cast<void (ThisClass::*)()>(memberFxn)))(); \
     return 0;                                                                             \
   }},

// Handler void OnPaint().
#define ON_WM_PAINT()                                                  \
  {WM_PAINT, 0, 0, [](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT { \
     static_cast<ThisClass&>(target).OnPaint();                        \
     return 0;                                                         \
   }},
// Handler void OnClose().
#define ON_WM_CLOSE()                                                  \
  {WM_CLOSE, 0, 0, [](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT { \
     static_cast<ThisClass&>(target).OnClose();                        \
     return 0;                                                         \
   }},
// Handler HICON (or HCURSOR) OnQueryDragIcon(): the icon to show while the minimised
// window is dragged.
#define ON_WM_QUERYDRAGICON()                                                             \
  {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT {            \
     return reinterpret_cast<LRESULT>(static_cast<ThisClass&>(target).OnQueryDragIcon()); \
   }},
// Handler void OnSize(UINT type, int clientWidth, int clientHeight).
#define ON_WM_SIZE()                                                                                    \
  {WM_SIZE, 0, 0, [](CCmdTarget& target, WPARAM wParam, LPARAM lParam) -> LRESULT {                     \
     static_cast<ThisClass&>(target).OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); \
     return 0;                                                                                          \
   }},
// Handler void OnTimer(UINT_PTR id).
#define ON_WM_TIMER()                                                         \
  {WM_TIMER, 0, 0, [](CCmdTarget& target, WPARAM wParam, LPARAM) -> LRESULT { \
     static_cast<ThisClass&>(target).OnTimer(static_cast<UINT_PTR>(wParam));  \
     return 0;                                                                \
   }},
// Handler void OnDestroy().
#define ON_WM_DESTROY()                                                  \
  {WM_DESTROY, 0, 0, [](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT { \
     static_cast<ThisClass&>(target).OnDestroy();                        \
     return 0;                                                           \
   }},
