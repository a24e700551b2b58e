#include "app/port_session.h"

#include "serial/serial_port.h"

void PortOpening::LetGo() {
  if (holders.fetch_sub(1) != 1) return;
  if (abandoned) delete port;
  delete this;
}

DWORD WINAPI OpenPortThread(LPVOID parameter) {
  auto* opening = static_cast<PortOpening*>(parameter);
  const LineChoice& line = opening->line;
  opening->opened = opening->port->Open(opening->notifyWnd, line.portNumber, line.baudRate, line.parity,
                                        line.dataBits, line.stopBits, line.rtsControl, line.dtrControl);
  if (!opening->opened) opening->errorText = OpenErrorText(line.portNumber, ::GetLastError());
  opening->done.store(true);
  if (opening->doneWindow != nullptr) ::PostMessageA(opening->doneWindow, opening->doneMessage, 0, 0);
  opening->LetGo();
  return 0;
}

void ClosePortAndWorker(CSerialPort*& port, HWND notifyWindow) {
  if (port == nullptr) return;
  // The teardown resumes the worker, stops it and waits for its end.
  if (port->m_pWorker != nullptr) port->m_pWorker->SuspendThread();
  delete port;
  port = nullptr;
  MSG stale;
  while (::PeekMessageA(&stale, notifyWindow, UM_PORT_FRAME, UM_PORT_FRAME, PM_REMOVE)) {
  }
}

CString OpenErrorText(int portNumber, DWORD error) {
  CString message;
  message.Format("Errore nell'aprire la porta %d", portNumber);
  char reason[512];
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                  0, reason, sizeof reason, nullptr);
  while (length > 0 &&
         (reason[length - 1] == '\r' || reason[length - 1] == '\n' || reason[length - 1] == ' ')) {
    --length;
  }
  if (length > 0) {
    message += '\n';
    message += CString(reason, static_cast<int>(length));
  }
  return message;
}
