// The settings profile: thirteen values in the key Setup below
// HKEY_CURRENT_USER\Software\Ostrel\Varnel, read once when the window opens
// and written on "Connetti" (all of them) and "Invia" (header bytes, command).
#include "app/main_dialog.h"
#include "framework/ui/win_app.h"

namespace {

constexpr LPCSTR SECTION = "Setup";
constexpr LPCSTR HEADER_KEYS[4] = {"Byte0", "Byte1", "Byte2", "Byte3"};
constexpr LPCSTR HEADER_DEFAULTS[4] = {"FF", "FF", "88", "E0"};

CWinApp& App() { return *AfxGetApp(); }

}  // namespace

void CVarnelDlg::LoadSettings() {
  CWinApp& app = App();
  m_dataBits = static_cast<int>(app.GetProfileIntA(SECTION, "Bit", 8));

  m_parityText = app.GetProfileStringA(SECTION, "Parita", "N");
  m_parityList.SelectString(-1, m_parityText);

  m_portName = app.GetProfileStringA(SECTION, "Porta", "COM1");
  SelectStoredPort(m_portName);

  m_baudText = app.GetProfileStringA(SECTION, "Baud", "19200");
  m_baudList.SelectString(-1, m_baudText);

  m_stopBits = static_cast<int>(app.GetProfileIntA(SECTION, "Stop", 1));

  m_rtsLevel = static_cast<int>(app.GetProfileIntA(SECTION, "RTS", 1));
  m_rtsList.SetCurSel(m_rtsLevel);
  m_dtrLevel = static_cast<int>(app.GetProfileIntA(SECTION, "DTR", 1));
  m_dtrList.SetCurSel(m_dtrLevel);

  m_portMode = static_cast<int>(app.GetProfileIntA(SECTION, "PortaModo", 0));

  for (int i = 0; i < 4; ++i)
    m_headerBytes[i] = app.GetProfileStringA(SECTION, HEADER_KEYS[i], HEADER_DEFAULTS[i]);
  m_commandText = app.GetProfileStringA(SECTION, "Comando", "03");

  UpdateData(FALSE);
}

void CVarnelDlg::CollectSettings() {
  // A box without a whole number stops the exchange after the framework's
  // message; the values are taken all the same, as the exchange left them.
  UpdateData(TRUE);
  m_rtsLevel = m_rtsList.GetCurSel();
  m_dtrLevel = m_dtrList.GetCurSel();
}

void CVarnelDlg::SaveSettings() {
  CollectSettings();
  CWinApp& app = App();
  app.WriteProfileInt(SECTION, "Bit", m_dataBits);
  app.WriteProfileString(SECTION, "Parita", m_parityText);
  app.WriteProfileString(SECTION, "Porta", m_portName);
  app.WriteProfileString(SECTION, "Baud", m_baudText);
  app.WriteProfileInt(SECTION, "Stop", m_stopBits);
  app.WriteProfileInt(SECTION, "RTS", m_rtsLevel);
  app.WriteProfileInt(SECTION, "DTR", m_dtrLevel);
  app.WriteProfileInt(SECTION, "PortaModo", m_portMode);  // written back as it was read
  SaveCommandSettings();
}

void CVarnelDlg::SaveCommandSettings() {
  CWinApp& app = App();
  for (int i = 0; i < 4; ++i) app.WriteProfileString(SECTION, HEADER_KEYS[i], m_headerBytes[i]);
  app.WriteProfileString(SECTION, "Comando", m_commandText);
}
