// CVarnelDlg: Varnel's main window. It shows the line settings, the header
// bytes and the command, has the port session open the port on "Connetti",
// sends the command frame on "Invia" and prints every reply frame in the
// output box. Its buttons follow the session's state; it takes what the
// monitor chose (a command, a found radio) from the session and the finder.
#pragma once

#include <cstdint>

#include "app/monitor_dialog.h"
#include "app/port_session.h"
#include "app/radio_finder.h"
#include "framework/core/string.h"
#include "framework/ui/controls.h"
#include "framework/ui/dialog.h"
#include "platform/win32.h"
#include "res/resource.h"

class CVarnelDlg : public CDialogEx {
 public:
  CVarnelDlg(CPortSession& session, CRadioFinder& finder);
  ~CVarnelDlg() override;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  afx_msg void OnPaint();
  afx_msg HICON OnQueryDragIcon();
  afx_msg void OnPortSelChange();
  afx_msg void OnConnect();
  afx_msg LRESULT OnFrameReceived(WPARAM slot, LPARAM length);
  afx_msg void OnCloseRequest();
  afx_msg void OnDisconnect();
  afx_msg void OnSend();
  afx_msg void OnMonitor();
  afx_msg LRESULT OnSessionState(WPARAM state, LPARAM);
  afx_msg LRESULT OnCommandSuggested(WPARAM, LPARAM command);
  afx_msg LRESULT OnUseRadio(WPARAM, LPARAM radio);
  afx_msg LRESULT OnEndSession(WPARAM ending, LPARAM);
  afx_msg void OnDestroy();
  void OnCancel() override;

  DECLARE_MESSAGE_MAP()

 protected:
  // The line the fields show. "Cerca radio" reads it through ChosenLine,
  // which writes nothing; "Connetti" saves the settings first.
  LineChoice ChosenLine();
  LineChoice LineFromFields();
  void AppendOutput(LPCSTR text);

  // The settings profile (settings_profile.cpp).
  void LoadSettings();
  // The fields' values into the members that mirror the profile.
  void CollectSettings();
  void SaveSettings();
  // The writes of "Invia": the header bytes and the command, nothing else.
  void SaveCommandSettings();

  // The two port lists (port_lists.cpp).
  void FillPortLists();
  void SelectStoredPort(const CString& portName);

  // The fields that mirror the profile's thirteen values.
  CString m_baudText;
  int m_dataBits = 0;
  CString m_parityText;
  CString m_portName;
  int m_stopBits = 0;
  int m_portMode = 0;
  int m_rtsLevel = 0;
  int m_dtrLevel = 0;
  CString m_headerBytes[4];
  CString m_commandText;

  int m_portNumber = 0;
  int m_baudRate = 0;
  CPortSession& m_session;
  CRadioFinder& m_finder;
  HICON m_hIcon = nullptr;

  CComboBox m_portList;  // visible port list
  CComboBox m_baudList;
  CComboBox m_parityList;
  CComboBox m_portNameList;  // hidden name list, mirrors m_portList by position
  CComboBox m_rtsList;
  CComboBox m_dtrList;
  CEdit m_commandEdit;
  CEdit m_outputEdit;
  CMonitorDlg m_monitor;
};
