// CVarnelDlg: Varnel's one window. It shows the line settings, the header
// bytes and the command, owns the serial port while connected, sends the
// command frame on "Invia" and prints every reply frame in the output box.
#pragma once

#include <cstdint>

#include "app/monitor_dialog.h"
#include "framework/core/string.h"
#include "framework/ui/controls.h"
#include "framework/ui/dialog.h"
#include "platform/win32.h"
#include "res/resource.h"

class CSerialPort;

class CVarnelDlg : public CDialogEx, public CMonitorOwner {
 public:
  CVarnelDlg();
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
  afx_msg void OnDestroy();
  void OnCancel() override;

  DECLARE_MESSAGE_MAP()

 protected:
  // What the monitor's "Cerca radio" asks of this window.
  LineChoice ChosenLine() override;
  void ScanRunning(bool running) override;
  void UseRadio(int baudRate, BYTE address) override;

  // Connection.
  // Serves the window until the opening thread `opening` ends (true) or the
  // dialog is ended meanwhile (false).
  bool ServeWindowWhileOpening(HANDLE opening);
  void ClosePort();
  void AppendOutput(LPCSTR text);

  // The settings profile (settings_profile.cpp).
  void LoadSettings();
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
  CSerialPort* m_pPort = nullptr;
  bool m_connected = false;
  bool m_connecting = false;    // "Connetti" waits for the port to open
  bool m_endRequested = false;  // the dialog was ended while it waited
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
