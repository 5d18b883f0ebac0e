// The settings window's template and controls, shared by its resource
// script, its code and the tests that drive it. Plain defines: the
// resource compiler reads this file too.
#pragma once

#define IDD_SETTINGS_WINDOW 100

#define IDC_ADDRESS 1001
#define IDC_ADDRESS_REASON 1002
#define IDC_PORT 1003
#define IDC_PORT_REASON 1004
#define IDC_PERIOD 1005
#define IDC_PERIOD_REASON 1006
#define IDC_INPUT_VARIABLES 1007
#define IDC_LOG_TO_FILE 1008
#define IDC_OPEN_LOG 1009
#define IDC_LINK 1010
// IDC_LAMP1 + k is the lamp of input k + 1.
#define IDC_LAMP1 1011
#define IDC_TEST 1020
#define IDC_TEST_RESULT 1021
#define IDC_FILE 1022
#define IDC_STATUS 1023
