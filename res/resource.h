// Resource ids of Varnel, shared by the resource script and the program.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_VARNEL_DIALOG 102
#define IDD_MONITOR_DIALOG 103

#define IDC_STATIC (-1)
#define IDC_PORT_LIST 1001
#define IDC_COMMAND 1002
#define IDC_SEND 1003
#define IDC_OUTPUT 1004
#define IDC_CONNECT 1005
#define IDC_DISCONNECT 1006
#define IDC_MONITOR 1007
#define IDC_BAUD 1021
#define IDC_DATA_BITS 1022
#define IDC_PARITY 1023
#define IDC_STOP_BITS 1024
#define IDC_PORT_NAMES 1025
#define IDC_BYTE0 1026
#define IDC_BYTE1 1027
#define IDC_BYTE2 1028
#define IDC_BYTE3 1029
#define IDC_RTS 1183
#define IDC_DTR 1184

// The monitor window.
#define IDC_MONITOR_LOG 1101
#define IDC_MONITOR_COPY 1102
#define IDC_MONITOR_SAVE 1103
#define IDC_MONITOR_CLEAR 1104
#define IDC_MONITOR_COMMANDS 1105
#define IDC_MONITOR_DROPPED 1106
#define IDC_MONITOR_COMMANDS_LABEL 1107
// "Cerca radio": the scan over the speeds, its results and "Usa".
#define IDC_MONITOR_FIND 1108
#define IDC_MONITOR_STOP 1109
#define IDC_MONITOR_FOUND 1110
#define IDC_MONITOR_USE 1111
#define IDC_MONITOR_FIND_STATE 1112
