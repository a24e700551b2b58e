// The visible port list (1001) and the hidden name list (1025): COM1 to COM50
// and every discovered port, entry k of one standing for entry k of the other.
#include "app/main_dialog.h"
#include "app/port_lists.h"
#include "serial/port_discovery.h"

namespace {
constexpr int LISTED_PORTS = 50;  // COM1 to COM50 are always offered
}

void CVarnelDlg::FillPortLists() {
  g_portDisplayNames.RemoveAll();
  g_portNames.RemoveAll();
  EnumerateSerialPorts();  // a failure only leaves ports out of the lists

  m_portList.ResetContent();
  m_portNameList.ResetContent();
  for (int number = 1; number <= LISTED_PORTS; ++number) {
    CString name;
    name.Format("COM%d", number);
    m_portList.AddString(name);
    m_portNameList.AddString(name);
  }

  for (int i = 0; i < g_portDisplayNames.GetSize(); ++i) {
    const CString& plainName = g_portNames[i];
    const int position =
        plainName.GetLength() > 3 ? LeadingDecimal(static_cast<LPCSTR>(plainName) + 3) - 1 : -1;
    if (static_cast<unsigned>(position) < LISTED_PORTS) {
      m_portList.DeleteString(position);
      m_portList.InsertString(position, g_portDisplayNames[i]);
      m_portNameList.DeleteString(position);
      m_portNameList.InsertString(position, plainName);
    } else {
      m_portList.AddString(g_portDisplayNames[i]);
      m_portNameList.AddString(plainName);
    }
  }

  g_portDisplayNames.RemoveAll();
  g_portNames.RemoveAll();
}

void CVarnelDlg::OnPortSelChange() { m_portNameList.SetCurSel(m_portList.GetCurSel()); }

void CVarnelDlg::SelectStoredPort(const CString& portName) {
  m_portNameList.SelectString(-1, portName);
  m_portList.SetCurSel(m_portNameList.GetCurSel());
}
